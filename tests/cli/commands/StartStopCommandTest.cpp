/*
 * Runs the start and stop commands against a scripted systemctl and checks three things: the exit
 * code, the exact text printed and the recorded tool calls. Each MakeConsole begins a new output,
 * so Output() holds only what the latest command printed. Passing a DaemonManager with a chosen
 * System lets a test take the launchd or unsupported path on the same machine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/StartCommand.hpp"
#include "cli/commands/StopCommand.hpp"
#include "cli/commands/UnlinkCommand.hpp"
#include "core/config/ConfigManager.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Core::Config::AppConfig;
using Core::Config::ConfigManager;
using Core::Daemon::DaemonManager;
using ::testing::ElementsAre;

const std::string EnableCall = "systemctl [--user] [enable] [--now] [zentu]";
const std::string DisableCall = "systemctl [--user] [disable] [--now] [zentu]";
const std::string ReloadCall = "systemctl [--user] [daemon-reload]";
constexpr const char* Unsupported = "✗ Zentu Telemetry is not supported on Windows in the MVP.\n";

class StartStopCommandTest : public Testing::ServiceCommandTest {};

TEST_F(StartStopCommandTest, StartWithAConfigurationRegistersAndLeavesTheFileAlone) {
    Tools().Install("systemctl");
    // Interval 9 differs from the default 5, and the unlink that follows turns sharing off. A
    // start that rewrote the file or switched sharing back on would therefore show in the checks
    // below.
    ConfigManager().Save(AppConfig::New(true, 9));
    ASSERT_EQ(UnlinkCommand(MakeConsole()).RunAsync(), 0);
    const std::string before = Testing::ReadFile(ConfigManager().ConfigPath());

    // Answers waiting on the input are never asked for.
    EXPECT_EQ(StartCommand(MakeConsole("y\n1\n")).RunAsync(), 0);
    EXPECT_EQ(Output(), "✓ Daemon started.\n");
    EXPECT_EQ(Testing::ReadFile(ConfigManager().ConfigPath()), before);
    EXPECT_FALSE(ConfigManager().LoadOrCreate().ShareGlobal);
    EXPECT_THAT(Tools().Calls(), ElementsAre(ReloadCall, EnableCall));
}

TEST_F(StartStopCommandTest, FailuresShowTheRegistrationsMessageAsItStands) {
    // The first argument is --user, so the verb is $2. Only enable and disable fail; daemon-reload
    // passes through the case and succeeds, which lets start get as far as enable.
    Tools().Install("systemctl", R"(case "$2" in enable|disable) echo "Unit [zentu.service] not found." >&2; exit 1;; esac)");
    ConfigManager().LoadOrCreate();

    EXPECT_EQ(StartCommand(MakeConsole()).RunAsync(), 1);
    // The first line break is the one echo wrote, kept as part of the message; the second ends the
    // printed line.
    EXPECT_EQ(Output(), "✗ systemctl enable failed: Unit [zentu.service] not found.\n\n");

    EXPECT_EQ(StopCommand(MakeConsole()).RunAsync(), 1);
    EXPECT_EQ(Output(), "✗ systemctl disable failed: Unit [zentu.service] not found.\n\n");

    EXPECT_EQ(StartCommand(MakeConsole(), DaemonManager(DaemonManager::System::Other)).RunAsync(), 1);
    EXPECT_EQ(Output(), Unsupported);
    EXPECT_EQ(StopCommand(MakeConsole(), DaemonManager(DaemonManager::System::Other)).RunAsync(), 1);
    EXPECT_EQ(Output(), Unsupported);
}

TEST_F(StartStopCommandTest, StopUnregistersTheService) {
    Tools().Install("systemctl");
    EXPECT_EQ(StopCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), "✓ Daemon stopped.\n");
    // Stop disables first and reloads afterwards, the reverse of start, which reloads before it
    // enables.
    EXPECT_THAT(Tools().Calls(), ElementsAre(DisableCall, ReloadCall));

    // launchd without a property list has nothing to do, and that is success.
    EXPECT_EQ(StopCommand(MakeConsole(), DaemonManager(DaemonManager::System::MacOS)).RunAsync(), 0);
    EXPECT_EQ(Output(), "✓ Daemon stopped.\n");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
