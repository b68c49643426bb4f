#include "cli/BuildInfo.hpp"

namespace ZentuTelemetry::Cli {

std::string ProgramVersion() { return ZENTU_VERSION; }

std::string BuildId() { return ZENTU_BUILD_ID; }

}  // namespace ZentuTelemetry::Cli
