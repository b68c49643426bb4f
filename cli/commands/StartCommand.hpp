#pragma once

#include <cstdint>

#include "core/daemon/DaemonManager.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu start`: the first-run questions when there is no configuration file yet, then the
/// registration and start of the service.
class StartCommand {
public:
    explicit StartCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default(),
                          Core::Daemon::DaemonManager daemonManager = Core::Daemon::DaemonManager());

    /// With a configuration file: registers the service without reading or changing the file and
    /// returns 0, or 1 with the reason written when that fails. Without one: asks the first-run
    /// questions, saves the answers, registers the service and returns 0 whatever that gave.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
    Core::Daemon::DaemonManager daemonManager_;
};

}  // namespace ZentuTelemetry::Cli::Commands
