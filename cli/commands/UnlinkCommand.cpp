#include "cli/commands/UnlinkCommand.hpp"

#include "core/config/ConfigManager.hpp"

namespace ZentuTelemetry::Cli::Commands {

UnlinkCommand::UnlinkCommand(Platform::Terminal::Console& console) : console_(console) {}

std::int32_t UnlinkCommand::RunAsync() {
    const Core::Config::ConfigManager manager;
    // Saved even when sharing was already off, so a missing file is created either way.
    manager.Save(manager.LoadOrCreate().WithShareGlobal(false));
    console_.MarkupLine("[green]✓[/] Sharing disabled. Your data will no longer be submitted to the leaderboard.");
    console_.MarkupLine("[dim]Your local data and UserId are preserved. Run `zentu start` to re-enable.[/]");
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
