#pragma once
// The one form of a failed system call's message: where, what could not be done, and why.

#include <string>
#include <string_view>
#include <system_error>

namespace ZentuTelemetry::Platform {

/// "where: what: reason", reason being the system's own words for error (strerror's text), so
/// that every message names the file or program first.
std::string ErrorText(std::string_view where, std::string_view what, std::error_code error);
/// The same for an errno value.
std::string ErrorText(std::string_view where, std::string_view what, int error);

}  // namespace ZentuTelemetry::Platform
