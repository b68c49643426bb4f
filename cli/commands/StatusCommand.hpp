#pragma once

#include <cstdint>

#include "core/daemon/DaemonManager.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu status`: whether the service runs, the sharing settings, the last upload and how many
/// batches are due.
class StatusCommand {
public:
    explicit StatusCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default(),
                           Core::Daemon::DaemonManager daemonManager = Core::Daemon::DaemonManager());

    /// Loads (or creates) the configuration, writes the status lines and the count of due batches
    /// (at most 1000). Returns 0; a configuration or queue that cannot be read throws, the lines
    /// written before it staying.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
    Core::Daemon::DaemonManager daemonManager_;
};

}  // namespace ZentuTelemetry::Cli::Commands
