#pragma once
// An HTTP(S) client over libcurl that sends exactly what it is given: no headers of its own, no
// redirects followed, certificates verified against the system's trusted roots.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// The answer to a request, whatever its status.
struct HttpResponse {
    long StatusCode;
    /// The whole body of a Get's answer; always empty for a Post, whose body is dropped.
    std::string Body;
    /// The answer's Content-Type header as sent, none when it had none.
    std::optional<std::string> ContentType;
};

/// Why a request ended without an answer.
enum class HttpFailure {
    /// Not an absolute http or https URL.
    InvalidUrl,
    /// The host could not be found or reached, or the connection broke.
    Connection,
    /// TLS could not be set up: the certificate was not trusted, the handshake failed.
    Tls,
    /// No complete answer within the client's time-out.
    TimedOut,
    /// The caller's stop token asked for the end.
    Cancelled,
    /// Anything else that kept the answer from arriving whole, or a Get's body beyond
    /// HttpClient::MaxBodyBytes.
    Transfer,
};

/// A request that ended without an answer; a status outside 2xx is an answer, not this error.
class HttpError : public std::runtime_error {
public:
    HttpError(HttpFailure failure, const std::string& message) : std::runtime_error(message), failure_(failure) {}

    HttpFailure Failure() const noexcept { return failure_; }

private:
    HttpFailure failure_;
};

/// Owns its connections and keeps them for the next request to the same server; they are closed
/// with the client. One request runs at a time: concurrent calls wait their turn. libcurl's global
/// set-up is done once per process, at the first request of any client, so the program need not
/// do it first and an idle daemon that never uploads does not load the TLS library.
class HttpClient {
public:
    /// The time-out of a client made without one.
    static constexpr std::chrono::milliseconds DefaultTimeout{100'000};
    /// The most of a Get's body that is kept; no real reply comes near it.
    static constexpr std::size_t MaxBodyBytes = 8 * 1024 * 1024;

    /// timeout covers each whole request: connecting, sending and receiving the complete answer.
    explicit HttpClient(std::chrono::milliseconds timeout = DefaultTimeout);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// POSTs body with the given Content-Type and no other header of its own (no user agent,
    /// no Accept, no Expect). stop aborts the request within about 100 ms. Throws HttpError.
    /// The answer's body is read and dropped, however large. Once a 2xx status line has arrived,
    /// that status is the answer: a body or header that then breaks, is cut short, runs into the
    /// time-out or is aborted by stop does not undo it, since the server has taken the request.
    HttpResponse Post(const std::string& url, std::string_view body, std::string_view contentType,
                      std::stop_token stop = {});

    /// GETs url without any header of its own; stop as for Post. Throws HttpError unless the
    /// whole answer arrives, and for a body beyond MaxBodyBytes (HttpFailure::Transfer).
    HttpResponse Get(const std::string& url, std::stop_token stop = {});

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace ZentuTelemetry::Platform
