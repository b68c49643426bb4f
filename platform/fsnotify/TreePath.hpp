#pragma once
// Path texts shared by the notifiers: a report's path is the watched folder, a "/" and the path
// relative to it, built as plain text so that it equals a listing's path for the same file.

#include <fnmatch.h>

#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// `first` and `second` with one "/" between them; `second` alone when `first` is empty.
inline std::string JoinPath(std::string_view first, std::string_view second) {
    std::string joined(first);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += second;
    return joined;
}

/// Whether a file name (not a path) matches a glob pattern, letter case counting.
inline bool NameMatches(const std::string& pattern, const char* name) {
    return ::fnmatch(pattern.c_str(), name, 0) == 0;
}

}  // namespace ZentuTelemetry::Platform
