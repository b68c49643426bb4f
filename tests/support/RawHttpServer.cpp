/*
 * Answers each connection on one background thread: it reads a whole request, records its body,
 * then sends the configured bytes. Every blocking wait goes through one poll that also watches a
 * pipe, so a single byte from the destructor interrupts accepting, receiving and sending alike.
 * That byte is never read, so the pipe stays readable and later waits fail too. The recorded
 * bodies are shared with the test's threads under a lock; the port is set before the thread
 * starts.
 */
#include "tests/support/RawHttpServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ZentuTelemetry::Testing {
namespace {

// The Content-Length of a request head, 0 without one.
std::size_t ContentLength(std::string head) {
    // Header names are case-insensitive, so the search runs on a lower-case copy. The leading line
    // break in the name keeps "x-content-length:" from matching.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::string_view name = "\r\ncontent-length:";
    const std::size_t at = head.find(name);
    return at == std::string::npos ? 0 : std::stoull(head.substr(at + name.size()));
}

}  // namespace

RawHttpServer::RawHttpServer(RawAnswer answer) : answer_(std::move(answer)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("the test server could not make its pipe");
    wakeRead_.reset(wake[0]);
    wakeWrite_.reset(wake[1]);
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which lets the kernel pick a free one; getsockname then reads back which
    // it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test server could not listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    // The flag stops a thread that is between two waits, the byte one that is blocked in poll. The
    // join must come before the members the thread uses are destroyed.
    stopping_.store(true);
    [[maybe_unused]] const bool woken = Platform::WriteAll(wakeWrite_.get(), "x");
    thread_.join();
}

std::string RawHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::RequestBodies() const {
    std::lock_guard guard(lock_);
    return bodies_;
}

bool RawHttpServer::WaitFor(int fd, short events) const {
    pollfd watched[] = {{.fd = fd, .events = events, .revents = 0}, {.fd = wakeRead_.get(), .events = POLLIN, .revents = 0}};
    while (!stopping_.load()) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Checked first, so stopping wins over a descriptor that is ready as well.
        if (watched[1].revents != 0) return false;
        // An error or hang-up counts as ready: the call that follows reports it.
        if (watched[0].revents != 0) return true;
    }
    return false;
}

void RawHttpServer::Serve() {
    while (WaitFor(listener_.get(), POLLIN)) {
        // Non-blocking, so that recv and send return EAGAIN instead of blocking where the pipe
        // could not wake them.
        const Platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection) Answer(connection.get());
    }
}

void RawHttpServer::Answer(int connection) {
    // The request's head, then as much body as it announces; an answer sent before the request
    // is read whole would meet a client still sending.
    std::string received;
    std::size_t bodyStart = std::string::npos;
    std::size_t bodyLength = 0;
    char buffer[64 * 1024];
    // The length is unknown until the blank line arrives. With the blank line at offset 50 and 10
    // bytes announced, the body starts at 54 and reading goes on until 64 bytes are there.
    while (bodyStart == std::string::npos || received.size() < bodyStart + bodyLength) {
        if (!WaitFor(connection, POLLIN)) return;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The client closed or failed before its request was complete: nothing is recorded or
        // answered.
        if (got <= 0) return;
        received.append(buffer, static_cast<std::size_t>(got));
        if (bodyStart == std::string::npos) {
            if (const std::size_t end = received.find("\r\n\r\n"); end != std::string::npos) {
                bodyStart = end + 4;
                bodyLength = ContentLength(received.substr(0, end));
            }
        }
    }
    {
        // The lock ends with this block, so a slow send does not hold up RequestBodies.
        std::lock_guard guard(lock_);
        bodies_.push_back(received.substr(bodyStart, bodyLength));
    }

    const auto send = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, a client that has hung up would end the whole process with
            // SIGPIPE. A send may also take only part of the bytes; the rest goes round again.
            const ssize_t put = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (!WaitFor(connection, POLLOUT)) return false;
                continue;
            }
            if (put < 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    };
    if (!send(answer_.Head)) return;
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    for (std::uint64_t left = answer_.PaddingBytes; left > 0;) {
        // 150000 bytes go out as 65536, 65536 and 18928. The minimum is taken in 64 bits, before
        // narrowing.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
        if (!send(std::string_view(buffer, piece))) return;
        left -= piece;
    }
    if (answer_.HoldOpen) WaitFor(connection, POLLIN);
}

}  // namespace ZentuTelemetry::Testing
