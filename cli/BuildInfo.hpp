#pragma once

#include <string>

namespace ZentuTelemetry::Cli {

/// The program's version, "1.0.0".
std::string ProgramVersion();
/// The build identifier: the short commit id of the build, or "unknown".
std::string BuildId();

}  // namespace ZentuTelemetry::Cli
