/*
 * Chooses how to start the service by whether a configuration file is present: it either registers
 * the executable at once, or passes the same manager, console and path to the onboarding flow.
 */
#include "cli/commands/StartCommand.hpp"

#include <filesystem>

#include "cli/onboarding/OnboardingFlow.hpp"
#include "core/config/ConfigManager.hpp"

namespace ZentuTelemetry::Cli::Commands {

using Platform::Terminal::Console;

StartCommand::StartCommand(Console& console, Core::Daemon::DaemonManager daemonManager)
    : console_(console), daemonManager_(daemonManager) {}

std::int32_t StartCommand::RunAsync() {
    const Core::Config::ConfigManager configManager;
    const std::string executablePath = Core::Daemon::DaemonManager::CurrentExecutablePath();

    std::error_code error;
    // With the error_code overload a failed lookup does not throw. It then counts as no
    // configuration, as do a missing path and a directory of that name, and leads to onboarding.
    const auto status = std::filesystem::status(configManager.ConfigPath(), error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        const Core::Daemon::DaemonResult result = daemonManager_.Register(executablePath);
        if (!result.Success) {
            console_.MarkupLine("[red]✗[/] " + Console::Escape(result.Message));
            return 1;
        }
        console_.MarkupLine("[green]✓[/] Daemon started.");
        return 0;
    }

    Onboarding::OnboardingFlow(configManager, daemonManager_, console_).Run(executablePath);
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
