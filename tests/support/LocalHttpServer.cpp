/*
 * Runs an httplib server on its own thread and lets a test script its answers and inspect what it
 * received. Both constructors end in Serve, which installs one handler, binds a port and starts
 * the thread. The server thread and the test share the request list, the reply handler and the
 * stop flag under lock_, and changed_ wakes both tests waiting for requests and answers being
 * held. The free functions prepare certificates, ports and the environment for such tests.
 */
#include "tests/support/LocalHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <strings.h>

#include <httplib.h>

namespace ZentuTelemetry::Testing {

std::vector<std::string> RecordedRequest::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : Headers) names.push_back(name);
    return names;
}

// Returns the first match, so a repeated header shows only one of its values, and an absent header
// looks the same as an empty one.
std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : Headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
}

LocalHttpServer::LocalHttpServer() { Serve(std::make_unique<httplib::Server>(), false); }

LocalHttpServer::LocalHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    auto server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    // SSLServer reports a bad certificate or key only through is_valid, not by throwing.
    if (!server->is_valid()) throw std::runtime_error("the test certificate could not be loaded");
    Serve(std::move(server), true);
}

void LocalHttpServer::Serve(std::unique_ptr<httplib::Server> server, bool tls) {
    server_ = std::move(server);
    // Idle keep-alive connections would hold stop() up.
    server_->set_keep_alive_max_count(1);
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded{.Method = request.method, .Path = request.path, .Body = request.body, .Headers = {}};
        for (const auto& [name, value] : request.headers) {
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
                recorded.Headers.emplace_back(name, value);
            }
        }
        Reply reply;
        {
            // The handler runs with lock_ held, so calls to it never overlap. It must not call
            // SetHandler, Requests or WaitForRequests on this server, because lock_ is not
            // recursive.
            std::unique_lock guard(lock_);
            // Recorded before the answer is made, so WaitForRequests can return while the reply is
            // still being held.
            requests_.push_back(recorded);
            changed_.notify_all();
            if (handler_) reply = handler_(recorded);
            // Waiting releases lock_, so other requests and the test can go on. New requests also
            // notify changed_, but the predicate lets only stopping_ end the delay early.
            if (reply.Delay.count() > 0) changed_.wait_for(guard, reply.Delay, [this] { return stopping_; });
        }
        response.status = reply.Status;
        if (!reply.ContentType.empty()) {
            response.set_content(reply.Body, reply.ContentType.c_str());
        } else {
            // set_content would also set a Content-Type header; assigning the body directly leaves
            // it out.
            response.body = reply.Body;
        }
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    // Binding here, before the thread starts, makes the port known when the constructor returns.
    // baseUrl_ does not change after that, so BaseUrl reads it without the lock.
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    baseUrl_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the loop runs, so a server stopped sooner would never end.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    {
        // The flag is set under lock_ so that a handler about to wait cannot miss it. Held answers
        // must be released before the join, since the server's loop ends only after its running
        // handlers do.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

std::string LocalHttpServer::BaseUrl() const { return baseUrl_; }

void LocalHttpServer::SetHandler(Handler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
}

std::vector<RecordedRequest> LocalHttpServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

// A count of 0 is met at once. The count covers all requests since the server started, not those
// since the last call.
bool LocalHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

std::pair<std::filesystem::path, std::filesystem::path> MakeSelfSignedCertificate(const std::filesystem::path& folder) {
    const auto certificate = folder / "server.crt";
    const auto key = folder / "server.key";
    // The key is left unencrypted so that the server can load it without a passphrase, and the
    // subjectAltName entry lets clients verify the bare IP address. The paths stand in single
    // quotes for the shell, so folder may contain spaces but no single quote.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                                " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                                " -keyout '" + key.string() + "' -out '" + certificate.string() +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    return {certificate, key};
}

int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind lets the system pick a free one and getsockname
    // reads back which it was.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    // Closed without listening: connections to it are refused.
    ::close(fd);
    return ntohs(address.sin_port);
}

void BypassProxyForLoopback() {
    // Programs differ in which spelling they read, so both are set, replacing inherited values.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

}  // namespace ZentuTelemetry::Testing
