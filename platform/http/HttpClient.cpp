#include "platform/http/HttpClient.hpp"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace ZentuTelemetry::Platform {
namespace {

// How long one wait for network activity may last; a stop request wakes it earlier.
constexpr int PollMilliseconds = 1000;

[[noreturn]] void Fail(HttpFailure failure, std::string_view url, std::string_view reason) {
    throw HttpError(failure, fmt::format("{}: {}", url, reason));
}

HttpFailure Classify(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpFailure::InvalidUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return HttpFailure::Connection;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::TimedOut;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailure::Tls;
        default:
            return HttpFailure::Transfer;
    }
}

// curl's own parser with its scheme guessing off, so "example.com/x" is refused rather than
// taken as plain http.
void CheckUrl(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) Fail(HttpFailure::Transfer, url, "out of memory");
    const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (code != CURLUE_OK) Fail(HttpFailure::InvalidUrl, url, curl_url_strerror(code));
}

// Where the answer's body goes: kept up to HttpClient::MaxBodyBytes, or dropped as it arrives.
struct BodySink {
    bool keep;
    std::string body;
    bool tooLarge;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& sink = *static_cast<BodySink*>(target);
    const std::size_t length = size * count;
    if (!sink.keep) return length;
    if (length > HttpClient::MaxBodyBytes - sink.body.size()) {
        sink.tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    try {
        sink.body.append(data, length);
        return length;
    } catch (...) {
        return 0;
    }
}

bool IsSuccess(long status) { return status >= 200 && status <= 299; }

class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list_); }

    void Append(const std::string& line) {
        curl_slist* grown = curl_slist_append(list_, line.c_str());
        if (grown == nullptr) throw std::bad_alloc();
        list_ = grown;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace

struct HttpClient::Handles {
    std::chrono::milliseconds timeout;
    std::mutex lock;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    explicit Handles(std::chrono::milliseconds timeoutValue) : timeout(timeoutValue) {}

    // Made at the first request: libcurl's set-up loads the TLS library, a few MB that an idle
    // daemon which never uploads should not carry.
    void Open() {
        if (easy != nullptr) return;
        static std::once_flag globalSetUp;
        std::call_once(globalSetUp, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        easy = curl_easy_init();
        if (multi == nullptr || easy == nullptr) {
            Release();
            throw std::bad_alloc();
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() { Release(); }

    void Release() noexcept {
        if (easy != nullptr) curl_easy_cleanup(std::exchange(easy, nullptr));
        if (multi != nullptr) curl_multi_cleanup(std::exchange(multi, nullptr));
    }

    HttpResponse Perform(const std::string& url, const std::string_view* postBody, std::string_view contentType,
                         const std::stop_token& stop);
};

HttpResponse HttpClient::Handles::Perform(const std::string& url, const std::string_view* postBody,
                                          std::string_view contentType, const std::stop_token& stop) {
    std::lock_guard guard(lock);
    if (stop.stop_requested()) Fail(HttpFailure::Cancelled, url, "the request was cancelled");
    CheckUrl(url);
    Open();

    // A reset keeps the live connections, so the next request to the same server reuses one.
    curl_easy_reset(easy);
    // An upload's answer is judged by its status alone; its body is never read.
    BodySink sink{.keep = postBody == nullptr, .body = {}, .tooLarge = false};
    char error[CURL_ERROR_SIZE] = "";
    HeaderList headers;
    if (postBody != nullptr) headers.Append(fmt::format("Content-Type: {}", contentType));
    // A header without a value keeps curl from adding its own.
    headers.Append("Expect:");
    headers.Append("Accept:");

    bool set = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TakeBody) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
               curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    if (set && postBody != nullptr) {
        set = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size())) ==
                  CURLE_OK &&
              // Never a null pointer, which curl documents as "take the body from the read callback".
              curl_easy_setopt(easy, CURLOPT_POSTFIELDS, postBody->empty() ? "" : postBody->data()) == CURLE_OK;
    }
    if (!set) Fail(HttpFailure::Transfer, url, "the request could not be set up");
    // Without it, a request given up during the name lookup (stop or time-out) waits until the
    // resolver thread's lookup ends, seconds later on a machine whose name server is out of
    // reach; with it that thread is let go and frees itself when its lookup returns. A libcurl
    // that lacks the option only loses this promptness, so its answer is not checked.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);

    if (const CURLMcode code = curl_multi_add_handle(multi, easy); code != CURLM_OK) {
        Fail(HttpFailure::Transfer, url, curl_multi_strerror(code));
    }
    struct Membership {
        CURLM* multi;
        CURL* easy;
        // The reset drops the handle's pointers into this call's buffers and header list.
        ~Membership() {
            curl_multi_remove_handle(multi, easy);
            curl_easy_reset(easy);
        }
    } membership{multi, easy};

    // A blocking transfer would notice a stop only about once a second; the multi interface
    // lets the stop wake the wait at once.
    std::atomic<bool> cancelled{false};
    std::stop_callback onStop(stop, [this, &cancelled] {
        cancelled.store(true);
        curl_multi_wakeup(multi);
    });

    const auto status = [this] {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    };
    const auto answer = [&] {
        const char* type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        return HttpResponse{
            .StatusCode = status(),
            .Body = std::move(sink.body),
            .ContentType = type != nullptr ? std::optional<std::string>(type) : std::nullopt,
        };
    };
    // curl knows the status once it has parsed the status line, before any header that follows.
    // From then on an upload has been taken, so a failure of the rest of the answer must not
    // count as a failed post, or the same request would be sent again. Without a valid status
    // line the code stays 0.
    const auto uploadTaken = [&] { return !sink.keep && IsSuccess(status()); };

    std::optional<CURLcode> result;
    while (!result) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
            Fail(HttpFailure::Transfer, url, curl_multi_strerror(code));
        }
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        }
        if (result) break;
        if (cancelled.load()) {
            if (uploadTaken()) return answer();
            Fail(HttpFailure::Cancelled, url, "the request was cancelled");
        }
        if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, PollMilliseconds, nullptr); code != CURLM_OK) {
            Fail(HttpFailure::Transfer, url, curl_multi_strerror(code));
        }
    }
    if (*result != CURLE_OK && !uploadTaken()) {
        if (sink.tooLarge) {
            Fail(HttpFailure::Transfer, url,
                 fmt::format("the answer's body is larger than {} MiB", HttpClient::MaxBodyBytes / (1024 * 1024)));
        }
        Fail(Classify(*result), url, error[0] != '\0' ? error : curl_easy_strerror(*result));
    }
    return answer();
}

HttpClient::HttpClient(std::chrono::milliseconds timeout) : handles_(std::make_unique<Handles>(timeout)) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Post(const std::string& url, std::string_view body, std::string_view contentType,
                              std::stop_token stop) {
    return handles_->Perform(url, &body, contentType, stop);
}

HttpResponse HttpClient::Get(const std::string& url, std::stop_token stop) {
    return handles_->Perform(url, nullptr, {}, stop);
}

}  // namespace ZentuTelemetry::Platform
