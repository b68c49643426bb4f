#pragma once

#include <cstdint>

#include "core/daemon/DaemonManager.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu stop`: stops the service and removes its registration.
class StopCommand {
public:
    explicit StopCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default(),
                         Core::Daemon::DaemonManager daemonManager = Core::Daemon::DaemonManager());

    /// Returns 0 when the service was unregistered, 1 (with the reason written) when not.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
    Core::Daemon::DaemonManager daemonManager_;
};

}  // namespace ZentuTelemetry::Cli::Commands
