#pragma once
// A plain HTTP server on 127.0.0.1 that answers every request with the bytes it is given, as they
// are, and then closes the connection (or holds it): for answers that break HTTP, which LocalHttpServer cannot
// send, and for bodies too large to hold. It needs no HTTP library, so the benchmarks use it too.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Testing {

struct RawAnswer {
    /// Sent first, byte for byte.
    std::string Head;
    /// Then this many bytes of 'x', written from one small buffer.
    std::uint64_t PaddingBytes = 0;
    /// Then the connection stays open, silent, until the client closes it.
    bool HoldOpen = false;
};

class RawHttpServer {
public:
    /// Serves at once, on a thread of its own, one connection at a time.
    explicit RawHttpServer(RawAnswer answer);
    /// Stops at once, also in the middle of an answer.
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    /// "http://127.0.0.1:PORT", without a final slash.
    std::string BaseUrl() const;
    /// The bodies of the requests received so far, in order; each is recorded before its answer.
    std::vector<std::string> RequestBodies() const;

private:
    void Serve();
    void Answer(int connection);
    // Waits until fd is ready for events; false once the server stops or the peer is gone.
    bool WaitFor(int fd, short events) const;

    const RawAnswer answer_;
    Platform::UniqueFd listener_;
    Platform::UniqueFd wakeRead_;
    Platform::UniqueFd wakeWrite_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

}  // namespace ZentuTelemetry::Testing
