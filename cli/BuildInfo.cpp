/*
 * Joins two string literals fixed at build time into one.
 */
#include "cli/BuildInfo.hpp"

namespace ZentuTelemetry::Cli {

std::string FullVersionText() { return ZENTU_VERSION "+" ZENTU_BUILD_ID; }

}  // namespace ZentuTelemetry::Cli
