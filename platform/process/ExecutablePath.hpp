#pragma once

#include <optional>
#include <string>

namespace ZentuTelemetry::Platform {

/// The absolute path of the running executable as the system reports it (links resolved), or
/// nullopt when the system reports none.
std::optional<std::string> ExecutablePath();

}  // namespace ZentuTelemetry::Platform
