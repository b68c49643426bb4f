#pragma once

#include <cstdint>

#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu config`: opens config.json in the editor named by EDITOR, or shows where it is.
class ConfigCommand {
public:
    explicit ConfigCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Without an EDITOR (unset, empty or blank) writes the path and a hint. Otherwise runs the
    /// program EDITOR names (its whole value, through PATH, without a shell) in this terminal with
    /// the path as its one argument, and waits for it. Returns 0 whatever the editor's exit code;
    /// throws ProcessError when the editor cannot be started. Creates nothing.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
};

}  // namespace ZentuTelemetry::Cli::Commands
