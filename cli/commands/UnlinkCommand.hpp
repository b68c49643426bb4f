#pragma once

#include <cstdint>

#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu unlink`: turns sharing off and keeps everything else.
class UnlinkCommand {
public:
    explicit UnlinkCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Saves the configuration (a new one when there is none) with ShareGlobal off, then says so.
    /// Returns 0; throws, having printed nothing, when the file cannot be read or saved.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
};

}  // namespace ZentuTelemetry::Cli::Commands
