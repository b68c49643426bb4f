#pragma once

#include <cstdint>

#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu stats`: token totals per local calendar day of the batches still queued whose period
/// started within the last seven days, newest day first.
class StatsCommand {
public:
    explicit StatsCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Returns 0. Throws, having printed nothing, when the queue cannot be read, a PeriodStart is
    /// no date and time, or a sum leaves the signed 64-bit range (OverflowError).
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
};

}  // namespace ZentuTelemetry::Cli::Commands
