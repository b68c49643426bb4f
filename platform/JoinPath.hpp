#pragma once
// The one rule for joining path texts; the folder rules and the notifiers' report paths both
// follow it, so that one file always has one path text (offsets are keyed by it).

#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// `first` and `second` with one "/" between them unless `first` already ends in one; `second`
/// alone when `first` is empty. Pure text: nothing is normalised, no "." or ".." resolved.
inline std::string JoinPath(std::string_view first, std::string_view second) {
    std::string joined(first);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += second;
    return joined;
}

}  // namespace ZentuTelemetry::Platform
