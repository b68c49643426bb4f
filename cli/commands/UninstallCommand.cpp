#include "cli/commands/UninstallCommand.hpp"

#include <array>
#include <filesystem>
#include <string>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"

namespace ZentuTelemetry::Cli::Commands {

using Core::ZentuPaths;
using Platform::Terminal::Console;

UninstallCommand::UninstallCommand(Console& console, Core::Daemon::DaemonManager daemonManager)
    : console_(console), daemonManager_(daemonManager) {}

std::int32_t UninstallCommand::RunAsync() {
    if (!console_.Confirm("[red]This will remove the daemon, config, and all local data. Continue?[/]", false)) {
        console_.MarkupLine("[dim]Uninstall cancelled.[/]");
        return 0;
    }

    // Nothing is left to run the service, so its removal cannot stop the rest.
    daemonManager_.Unregister();

    const std::array<std::string, 3> folders = {ZentuPaths::ConfigDir(), ZentuPaths::DataDir(),
                                                ZentuPaths::Join(ZentuPaths::HomeDir(), ".zentu")};
    for (const std::string& folder : folders) {
        std::error_code error;
        const auto status = std::filesystem::status(folder, error);
        // A folder that cannot even be looked at is not gone: saying so would be wrong.
        if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
            Core::ThrowFileError(folder, "cannot delete the folder", error);
        }
        if (!std::filesystem::is_directory(status)) continue;
        std::filesystem::remove_all(folder, error);
        if (error) Core::ThrowFileError(folder, "cannot delete the folder", error);
    }

    console_.MarkupLine("[green]✓[/] Daemon stopped and unregistered.");
    console_.MarkupLine("[green]✓[/] All local data removed.");
    console_.MarkupLine("[dim]The zentu binary itself was not removed — delete it manually if desired.[/]");
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
