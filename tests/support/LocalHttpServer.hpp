#pragma once
// An HTTP or HTTPS server on 127.0.0.1 for the tests of the program's requests: it records every
// request and answers as the test tells it, optionally after a delay that ends when it stops.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ZentuTelemetry::Testing {

struct RecordedRequest {
    std::string Method;
    std::string Path;
    std::string Body;
    /// The request's headers as received, without the server's own address entries.
    std::vector<std::pair<std::string, std::string>> Headers;

    /// The names of the headers, in the server's order (by name).
    std::vector<std::string> HeaderNames() const;
    /// The value of a header (case-insensitive name), empty when absent.
    std::string Header(const std::string& name) const;
};

struct Reply {
    int Status = 200;
    std::string Body;
    /// No Content-Type header when empty.
    std::string ContentType;
    /// Held this long before answering, or until the server stops.
    std::chrono::milliseconds Delay{0};
};

class LocalHttpServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    /// Plain HTTP; every request answered 200 until SetHandler says otherwise.
    LocalHttpServer();
    /// HTTPS with the given PEM files.
    LocalHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    /// Ends held answers at once, then stops.
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    /// "http://127.0.0.1:PORT" (or https), without a final slash.
    std::string BaseUrl() const;
    void SetHandler(Handler handler);
    std::vector<RecordedRequest> Requests() const;
    /// True once at least count requests have arrived; false after timeout.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void Serve(std::unique_ptr<httplib::Server> server, bool tls);

    std::unique_ptr<httplib::Server> server_;
    std::string baseUrl_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Handler handler_;
    std::vector<RecordedRequest> requests_;
    bool stopping_ = false;
    std::thread thread_;
};

/// Writes a self-signed certificate for 127.0.0.1 and its key into folder (with the openssl
/// tool); returns the two paths.
std::pair<std::filesystem::path, std::filesystem::path> MakeSelfSignedCertificate(const std::filesystem::path& folder);

/// A port on 127.0.0.1 on which nothing listens.
int UnusedPort();

/// Makes requests to 127.0.0.1 bypass any proxy the environment names.
void BypassProxyForLoopback();

}  // namespace ZentuTelemetry::Testing
