#include "cli/daemon/DaemonLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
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

}  // namespace

DaemonLock::DaemonLock(const std::string& path)
    : file_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, Platform::OwnerOnlyFile)) {
    if (!file_) throw Core::FileError(fmt::format("{}: cannot open the daemon lock: {}", path, std::strerror(errno)));
    while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            const std::optional<long> pid = HolderPid(file_.get());
            throw DaemonAlreadyRunningError(
                pid ? fmt::format("another zentu daemon (process {}) holds {}", *pid, path)
                    : fmt::format("another zentu daemon holds {}", path));
        }
        throw Core::FileError(fmt::format("{}: cannot take the daemon lock: {}", path, std::strerror(errno)));
    }
    // The id only helps a second daemon name this one; the lock holds without it, so a failed
    // write changes nothing.
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(file_.get(), 0) == 0) (void)::pwrite(file_.get(), pid.data(), pid.size(), 0);
}

}  // namespace ZentuTelemetry::Cli::Daemon
