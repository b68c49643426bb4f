/*
 * Asks the operating system for the running program's path, growing the buffer to fit, and gives
 * nullopt on platforms other than macOS and Linux.
 */
#include "platform/process/ExecutablePath.hpp"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(__linux__)
#include <unistd.h>
#endif

namespace ZentuTelemetry::Platform {

std::optional<std::string> ExecutablePath() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // With no room this call fails but stores the needed length in size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1);
    if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
    // dyld reports the path the program was started by, which may hold links or "..".
    char resolved[PATH_MAX];
    if (::realpath(path.data(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
#elif defined(__linux__)
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
        // may hold a truncated path: 256 bytes returned means another try with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
#else
    return std::nullopt;
#endif
}

}  // namespace ZentuTelemetry::Platform
