#pragma once
// Makes the inotify notifier's system calls fail as the kernel does at its limits or under
// pressure, from the moment a test says so, without touching the machine's own limits.

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/fsnotify/InotifyCalls.hpp"

namespace ZentuTelemetry::Testing {

enum class InotifyFault {
    InstanceLimit,  // inotify_init1 fails with EMFILE
    WatchLimit,     // inotify_add_watch fails with ENOSPC for every folder but the watched one
    Overflow,       // read yields the kernel's queue-overflow event
    WaitError,      // poll fails with ENOMEM
    ReadError,      // read fails with EIO
};

/// The real system calls until `*failing` is set, then the ones that fail with `fault`. A limit
/// holds until the test clears `*failing`; an overflow or a failed wait or read happens once, as
/// they pass, and clears it. `top` is the watched folder, which the watch limit spares so that a
/// subfolder meets it.
inline Platform::InotifyCalls FaultyInotifyCalls(InotifyFault fault, std::string top,
                                                 std::shared_ptr<std::atomic<bool>> failing) {
    const auto now = [failing, fault](InotifyFault which) {
        if (fault != which) return false;
        const bool passing = which == InotifyFault::Overflow || which == InotifyFault::WaitError ||
                             which == InotifyFault::ReadError;
        return passing ? failing->exchange(false) : failing->load();
    };
    Platform::InotifyCalls calls;
    calls.Init = [now](int flags) {
        if (!now(InotifyFault::InstanceLimit)) return ::inotify_init1(flags);
        errno = EMFILE;
        return -1;
    };
    calls.AddWatch = [now, top](int fd, const char* path, std::uint32_t mask) {
        if (!now(InotifyFault::WatchLimit) || path == top) return ::inotify_add_watch(fd, path, mask);
        errno = ENOSPC;
        return -1;
    };
    calls.Poll = [now](pollfd* fds, nfds_t count, int timeout) {
        if (!now(InotifyFault::WaitError)) return ::poll(fds, count, timeout);
        errno = ENOMEM;
        return -1;
    };
    calls.Read = [now](int fd, void* buffer, std::size_t size) -> ssize_t {
        if (now(InotifyFault::Overflow)) {
            inotify_event event{};
            event.wd = -1;
            event.mask = IN_Q_OVERFLOW;
            std::memcpy(buffer, &event, sizeof event);
            return sizeof event;
        }
        if (!now(InotifyFault::ReadError)) return ::read(fd, buffer, size);
        errno = EIO;
        return -1;
    };
    return calls;
}

}  // namespace ZentuTelemetry::Testing
