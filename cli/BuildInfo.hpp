#pragma once

#include <string>

namespace ZentuTelemetry::Cli {

/// The version text fixed at build time: "1.0.0", "+" and the build identifier (the short commit
/// id of the build, or "unknown").
std::string FullVersionText();

}  // namespace ZentuTelemetry::Cli
