#include "cli/daemon/DaemonLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "platform/Folders.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

// The process id that the holder wrote, when the file holds one yet.
std::optional<long> HolderPid(int fd) {
    std::array<char, 32> buffer{};
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::nullopt;
    const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    long pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end == text.data() || pid <= 0) return std::nullopt;
    return pid;
}

// Opens the lock file for writing, creating it when missing. One that is there but that this user
// may not write (another user's, made read-only, immutable) is opened for reading: flock locks it
// all the same, and a start that failed on it would fail again at every restart of the service.
// A folder where the file cannot even be made keeps that first failure as its message.
Platform::UniqueFd OpenLockFile(const std::string& path, bool& writable) {
    Platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, Platform::OwnerOnlyFile));
    writable = static_cast<bool>(file);
    if (file) return file;
    const int error = errno;
    if (error == EACCES || error == EPERM || error == EROFS) {
        file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file) return file;
    }
    Core::ThrowFileError(path, "cannot open the daemon lock", error);
}

}  // namespace

DaemonLock::DaemonLock(const std::string& path) {
    bool writable = false;
    file_ = OpenLockFile(path, writable);
    while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            const std::optional<long> pid = HolderPid(file_.get());
            throw DaemonAlreadyRunningError(
                pid ? fmt::format("another zentu daemon (process {}) holds {}", *pid, path)
                    : fmt::format("another zentu daemon holds {}", path));
        }
        Core::ThrowFileError(path, "cannot take the daemon lock", errno);
    }
    // The id only helps a second daemon name this one; the lock holds without it, so a failed
    // write changes nothing.
    if (!writable) return;
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(file_.get(), 0) == 0) (void)::pwrite(file_.get(), pid.data(), pid.size(), 0);
}

}  // namespace ZentuTelemetry::Cli::Daemon
