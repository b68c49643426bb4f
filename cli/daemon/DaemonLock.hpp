#pragma once
// One daemon per data folder: an exclusive lock on a file there, which the system lets go when
// the process ends, however it ends.

#include <stdexcept>
#include <string>

#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Cli::Daemon {

/// Another process holds the daemon's lock.
struct DaemonAlreadyRunningError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DaemonLock {
public:
    /// Takes the lock on path without waiting, creating the file when missing, and writes this
    /// process's id into it; a file there that this user may not write is locked all the same,
    /// without the id. Throws DaemonAlreadyRunningError when another process holds it (with that
    /// process's id when the file names one), FileError when the file cannot be opened or locked.
    /// The folder must exist.
    explicit DaemonLock(const std::string& path);

private:
    Platform::UniqueFd file_;
};

}  // namespace ZentuTelemetry::Cli::Daemon
