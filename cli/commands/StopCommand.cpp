/*
 * Asks the daemon manager to unregister the service and turns the result into one console line and
 * an exit code.
 */
#include "cli/commands/StopCommand.hpp"

namespace ZentuTelemetry::Cli::Commands {

using Platform::Terminal::Console;

StopCommand::StopCommand(Console& console, Core::Daemon::DaemonManager daemonManager)
    : console_(console), daemonManager_(daemonManager) {}

std::int32_t StopCommand::RunAsync() {
    const Core::Daemon::DaemonResult result = daemonManager_.Unregister();
    if (!result.Success) {
        // The message is escaped so that brackets in it are not taken for markup.
        console_.MarkupLine("[red]✗[/] " + Console::Escape(result.Message));
        return 1;
    }
    console_.MarkupLine("[green]✓[/] Daemon stopped.");
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
