#pragma once
// Numbers as the commands show them, the same on every machine whatever its locale.

#include <cstdint>
#include <string>

namespace ZentuTelemetry::Cli::Commands {

/// Decimal digits in groups of three separated by ",", with a leading "-" when negative
/// (1234567 is "1,234,567").
std::string GroupedNumber(std::int64_t value);

}  // namespace ZentuTelemetry::Cli::Commands
