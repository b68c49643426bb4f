#pragma once
// Path texts shared by the notifiers: a report's path is the watched folder joined with the path
// relative to it, built by the one joining rule so that it equals a listing's path for the file.

#include <fnmatch.h>

#include <string>

#include "platform/JoinPath.hpp"

namespace ZentuTelemetry::Platform {

/// Whether a file name (not a path) matches a glob pattern, letter case counting.
inline bool NameMatches(const std::string& pattern, const char* name) {
    return ::fnmatch(pattern.c_str(), name, 0) == 0;
}

}  // namespace ZentuTelemetry::Platform
