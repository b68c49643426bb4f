/*
 * Runs the unlink command and reads the configuration back from disk: only the sharing flag may
 * change, a missing configuration is created with sharing off, and an unreadable one is left
 * alone.
 */
#include "cli/commands/UnlinkCommand.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/config/ConfigManager.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Core::Config::AppConfig;
using Core::Config::ConfigManager;

constexpr const char* Said =
    "✓ Sharing disabled. Your data will no longer be submitted to the leaderboard.\n"
    "Your local data and UserId are preserved. Run `zentu start` to re-enable.\n";

class UnlinkCommandTest : public Testing::CommandTest {};

TEST_F(UnlinkCommandTest, TurnsSharingOffAndKeepsEverythingElse) {
    // Each value set here differs from a new configuration's, so one that was reset instead of
    // kept would show in the comparison.
    const AppConfig before = AppConfig::New(true, 15).WithLastSyncAt("2025-01-02T03:04:05.0000000Z");
    ConfigManager().Save(before);
    EXPECT_EQ(UnlinkCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), Said);
    EXPECT_EQ(ConfigManager().LoadOrCreate(), before.WithShareGlobal(false));
}

TEST_F(UnlinkCommandTest, WithoutAConfigurationSavesANewOneWithSharingOff) {
    EXPECT_EQ(UnlinkCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), Said);
    // Has to come before LoadOrCreate, which would create a missing file itself and hide that
    // unlink had saved none.
    ASSERT_TRUE(std::filesystem::is_regular_file(ConfigManager().ConfigPath()));
    const AppConfig created = ConfigManager().LoadOrCreate();
    EXPECT_FALSE(created.ShareGlobal);
    EXPECT_EQ(created.SyncIntervalMinutes, 5);
}

TEST_F(UnlinkCommandTest, AnUnreadableConfigurationPrintsNothing) {
    // Valid JSON of the wrong type: the number 1 is not accepted as true.
    Testing::WriteFile(ConfigManager().ConfigPath(), "{\"ShareGlobal\":1}");
    EXPECT_THROW(UnlinkCommand(MakeConsole()).RunAsync(), Core::JsonFormatError);
    EXPECT_EQ(Output(), "");
    // The file keeps its exact text, so a failed read is not followed by saving defaults over it.
    EXPECT_EQ(Testing::ReadFile(ConfigManager().ConfigPath()), "{\"ShareGlobal\":1}");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
