/*
 * Walks a new user through setup on the console in one straight pass. The answers go first into a
 * saved configuration, then the service is registered, so an exception before or during the save
 * leaves nothing registered.
 */
#include "cli/onboarding/OnboardingFlow.hpp"

#include <cstdint>

namespace ZentuTelemetry::Cli::Onboarding {

using Platform::Terminal::Console;

namespace {

constexpr std::int32_t DefaultIntervalMinutes = 5;

}  // namespace

// The console is kept by reference, so it must outlive this object.
OnboardingFlow::OnboardingFlow(Core::Config::ConfigManager configManager, Core::Daemon::DaemonManager daemonManager,
                               Console& console)
    : configManager_(std::move(configManager)), daemonManager_(daemonManager), console_(console) {}

void OnboardingFlow::Run(const std::string& executablePath) {
    console_.Rule("[bold blue]Welcome to Zentu Telemetry[/]", "blue");
    console_.MarkupLine();
    console_.MarkupLine("This daemon reads your Claude Code token usage and can display");
    console_.MarkupLine("it on a global leaderboard — [italic]anonymously[/], with your permission.");
    console_.MarkupLine();

    const bool share = console_.Confirm(
        "[bold]Share your token counts on the global leaderboard?[/]\n  [dim]Only counts are sent. Never message content.[/]",
        false);
    console_.MarkupLine();

    // Stays at 5 when sharing is declined, since the question is then skipped; the configuration
    // gets an interval either way.
    std::int32_t interval = DefaultIntervalMinutes;
    if (share) {
        // The check refuses 0 and negative numbers; 1 is the smallest interval accepted.
        interval = console_.PromptInteger(
            "[bold]Sync interval in minutes?[/]", DefaultIntervalMinutes, [](std::int32_t minutes) { return minutes >= 1; },
            "Must be at least 1 minute.");
        console_.MarkupLine();
    }

    // Saved before registering, because the daemon loads its configuration once as it starts.
    configManager_.Save(Core::Config::AppConfig::New(share, interval));
    console_.MarkupLine("[green]✓[/] Config saved to [dim]" + Console::Escape(configManager_.ConfigPath()) + "[/]");

    const Core::Daemon::DaemonResult result = daemonManager_.Register(executablePath);
    if (result.Success) {
        console_.MarkupLine("[green]✓[/] Daemon registered and starting...");
    } else {
        // Escaped so that square brackets in the message are not read as markup.
        console_.MarkupLine("[red]✗[/] Daemon registration failed: " + Console::Escape(result.Message));
    }
    console_.MarkupLine();
    console_.MarkupLine("Run [bold]`zentu status`[/] to confirm it's running.");
}

}  // namespace ZentuTelemetry::Cli::Onboarding
