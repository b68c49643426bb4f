#include "platform/ErrorLine.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>
#include <string>

#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Platform {

void WriteErrorLine(std::string_view line) noexcept {
    // Lines are short: a stack buffer keeps the writer free of allocations, so it cannot throw.
    std::array<char, 1024> buffer;
    if (line.size() < buffer.size()) {
        std::memcpy(buffer.data(), line.data(), line.size());
        buffer[line.size()] = '\n';
        WriteAll(STDERR_FILENO, std::string_view(buffer.data(), line.size() + 1));
        return;
    }
    try {
        std::string whole;
        whole.reserve(line.size() + 1);
        whole.append(line).push_back('\n');
        WriteAll(STDERR_FILENO, whole);
    } catch (...) {
        // Out of memory for a very long line: two writes are better than none.
        if (WriteAll(STDERR_FILENO, line)) WriteAll(STDERR_FILENO, "\n");
    }
}

std::string CurrentErrorMessage() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace ZentuTelemetry::Platform
