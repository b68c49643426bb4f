#pragma once
// The system calls of the inotify notifier, replaceable so that tests can fail them as the kernel
// does at its limits or under memory pressure, without touching the machine's own limits.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/fsnotify/FileChangeNotifier.hpp"

namespace ZentuTelemetry::Platform {

/// Each member behaves as the system call it is named after: -1 with `errno` set on failure.
struct InotifyCalls {
    std::function<int(int flags)> Init = ::inotify_init1;
    std::function<int(int fd, const char* path, std::uint32_t mask)> AddWatch = ::inotify_add_watch;
    std::function<int(pollfd* fds, nfds_t count, int timeout)> Poll = ::poll;
    std::function<ssize_t(int fd, void* buffer, std::size_t size)> Read = ::read;
};

/// The inotify notifier, making its inotify calls, its wait and its reads through `calls`.
std::unique_ptr<FileChangeNotifier> CreateInotifyNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange, WatchLostHandler onLost,
                                                          InotifyCalls calls);

}  // namespace ZentuTelemetry::Platform
