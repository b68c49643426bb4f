#pragma once

#include <cstdint>

#include "core/daemon/DaemonManager.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu uninstall`: after a confirmation, removes the service and every local folder of zentu.
class UninstallCommand {
public:
    explicit UninstallCommand(Platform::Terminal::Console& console = Platform::Terminal::Console::Default(),
                              Core::Daemon::DaemonManager daemonManager = Core::Daemon::DaemonManager());

    /// Asks first (no by default; a no touches nothing). On yes unregisters the service, whatever
    /// that gives, then deletes the configuration folder, the data folder and the legacy folder
    /// ~/.zentu, each that exists, in that order. Returns 0; throws FileError at the first folder
    /// that cannot be deleted, the later ones left as they are.
    std::int32_t RunAsync();

private:
    Platform::Terminal::Console& console_;
    Core::Daemon::DaemonManager daemonManager_;
};

}  // namespace ZentuTelemetry::Cli::Commands
