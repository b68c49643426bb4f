/*
 * Gathers the settings, the service state and the size of the queue and prints them as lines of
 * markup. The configuration is loaded and the service queried before the first line, so a failure
 * there prints nothing. The queue is opened only after the settings are out, which keeps them
 * visible if reading it throws.
 */
#include "cli/commands/StatusCommand.hpp"

#include <string>

#include "core/config/ConfigManager.hpp"
#include "core/queue/SyncQueue.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Platform::Terminal::Console;

// Counting stops here: the answer is "this many or more are waiting".
constexpr std::int32_t PendingLimit = 1000;

}  // namespace

StatusCommand::StatusCommand(Console& console, Core::Daemon::DaemonManager daemonManager)
    : console_(console), daemonManager_(daemonManager) {}

std::int32_t StatusCommand::RunAsync() {
    const Core::Config::AppConfig config = Core::Config::ConfigManager().LoadOrCreate();
    const bool running = daemonManager_.IsRunning();

    console_.Rule("[bold]Zentu Telemetry Status[/]", "grey");
    console_.MarkupLine();
    console_.MarkupLine(std::string("  Daemon:       ") + (running ? "[green]running[/]" : "[red]stopped[/]"));
    console_.MarkupLine(std::string("  Sharing:      ") + (config.ShareGlobal ? "[green]enabled[/]" : "[yellow]disabled[/]"));
    console_.MarkupLine("  Sync every:   [dim]" + Console::Escape(std::to_string(config.SyncIntervalMinutes)) + " minutes[/]");
    console_.MarkupLine("  Last sync:    [dim]" + Console::Escape(config.LastSyncAt.value_or("never")) + "[/]");
    console_.MarkupLine();

    std::size_t pending = 0;
    {
        Core::Queue::SyncQueue queue;
        // Only the size of the returned list is used, so 1500 due batches would show as 1000. The
        // block destroys the queue object before the count is printed.
        pending = queue.Dequeue(PendingLimit).size();
    }
    console_.MarkupLine("  Pending batches: [dim]" + Console::Escape(std::to_string(pending)) + "[/]");
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
