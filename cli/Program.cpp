// The entry point: the legacy-folder move first, then the background mode ("--run-daemon") or
// one command.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/ConsoleApp.hpp"
#include "cli/StopSignals.hpp"
#include "cli/commands/ConfigCommand.hpp"
#include "cli/commands/LeaderboardCommand.hpp"
#include "cli/commands/StartCommand.hpp"
#include "cli/commands/StatsCommand.hpp"
#include "cli/commands/StatusCommand.hpp"
#include "cli/commands/StopCommand.hpp"
#include "cli/commands/UninstallCommand.hpp"
#include "cli/commands/UnlinkCommand.hpp"
#include "cli/daemon/DaemonRunner.hpp"
#include "core/XdgMigration.hpp"
#include "platform/ErrorLine.hpp"

namespace {

using namespace ZentuTelemetry;

// A failure that reaches the entry point ends the process abnormally, after its report.
[[noreturn]] void Abort(const std::exception_ptr& error) {
    Platform::WriteErrorLine("Unhandled exception. " + Cli::ConsoleApp::DescribeError(error));
    std::abort();
}

void RunBackgroundMode() {
    // Never released: a signal that arrives late can always still request the stop.
    static std::stop_source cancellation;
    Cli::StopSignals::Install(cancellation);
    try {
        Cli::Daemon::DaemonRunner::RunAsync(cancellation.get_token());
    } catch (...) {
        Cli::StopSignals::RemoveTermination();
        throw;
    }
    Cli::StopSignals::RemoveTermination();
}

int RunCommandMode(const std::vector<std::string>& args) {
    using Cli::Commands::ConfigCommand;
    using Cli::Commands::LeaderboardCommand;
    using Cli::Commands::StartCommand;
    using Cli::Commands::StatsCommand;
    using Cli::Commands::StatusCommand;
    using Cli::Commands::StopCommand;
    using Cli::Commands::UninstallCommand;
    using Cli::Commands::UnlinkCommand;
    const Cli::ConsoleApp::ConsoleAppBuilder builder({
        [] { return StartCommand().RunAsync(); },
        [] { return StopCommand().RunAsync(); },
        [] { return StatusCommand().RunAsync(); },
        [] { return ConfigCommand().RunAsync(); },
        [] { return StatsCommand().RunAsync(); },
        [] { return LeaderboardCommand::RunAsync(); },
        [] { return UnlinkCommand().RunAsync(); },
        [] { return UninstallCommand().RunAsync(); },
    });
    builder.RunAsync(args);
    return Cli::ConsoleApp::ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool backgroundMode = std::find(args.begin(), args.end(), "--run-daemon") != args.end();
    // The daemon's standard error may be a pipe that nobody reads any more: a line written to it
    // then fails like any other failed write instead of ending the daemon. Commands keep the
    // usual end of a program whose reader has gone.
    if (backgroundMode) std::signal(SIGPIPE, SIG_IGN);
    try {
        if (Core::XdgMigration::TryMigrate()) {
            Platform::WriteErrorLine("[zentu] migrated config to XDG paths (~/.config/zentu, ~/.local/share/zentu)");
        }
        if (backgroundMode) {
            RunBackgroundMode();
            return 0;
        }
        return RunCommandMode(args);
    } catch (...) {
        Abort(std::current_exception());
    }
}
