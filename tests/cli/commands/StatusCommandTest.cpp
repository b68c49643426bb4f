/*
 * Runs the status command on prepared configurations, queues and systemctl answers and compares
 * the full screen. The daemon line follows what systemctl prints, the sharing, interval and last
 * sync lines come from the configuration, and the pending count comes from the queue. Without a
 * saved configuration the defaults appear: sharing disabled, every 5 minutes, never synced.
 */
#include "cli/commands/StatusCommand.hpp"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "core/ZentuPaths.hpp"
#include "core/config/ConfigManager.hpp"
#include "core/queue/SyncQueue.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Core::Config::AppConfig;
using Core::Config::ConfigManager;

class StatusCommandTest : public Testing::ServiceCommandTest {
protected:
    // The caller passes its own open queue, so 1500 batches do not mean opening the database 1500
    // times.
    static void Enqueue(Core::Queue::SyncQueue& queue, int count) {
        for (int k = 0; k < count; ++k) {
            queue.Enqueue({"claude-code", 1, 2, 3, 4, "2025-01-01T00:00:00.0000000Z", "2025-01-01T00:00:01.0000000Z", "p"});
        }
    }

    // Builds the whole expected screen, so a stray or missing line fails the test too. The values
    // are passed as text and appear exactly as given.
    static std::string Status(std::string_view daemon, std::string_view sharing, std::string_view interval,
                              std::string_view lastSync, std::string_view pending) {
        return RuleLine("Zentu Telemetry Status") + "\n  Daemon:       " + std::string(daemon) +
               "\n  Sharing:      " + std::string(sharing) + "\n  Sync every:   " + std::string(interval) +
               " minutes\n  Last sync:    " + std::string(lastSync) + "\n\n  Pending batches: " + std::string(pending) +
               "\n";
    }
};

TEST_F(StatusCommandTest, OnAFreshMachineCreatesTheConfigurationAndTheDatabase) {
    // systemctl reports an inactive unit with exit code 3, which has to read as stopped and not as
    // an error of the command.
    Tools().Install("systemctl", "echo inactive; exit 3");
    EXPECT_EQ(StatusCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), Status("stopped", "disabled", "5", "never", "0"));
    const AppConfig created = ConfigManager().LoadOrCreate();
    EXPECT_FALSE(created.ShareGlobal);
    EXPECT_EQ(created.SyncIntervalMinutes, 5);
    EXPECT_TRUE(std::filesystem::exists(Core::ZentuPaths::DataDir() + "/queue.db"));
}

TEST_F(StatusCommandTest, ShowsValuesAsStoredAndCountsAtMostAThousandDueBatches) {
    Tools().Install("systemctl", "echo active");
    AppConfig config = AppConfig::New(true, -7);
    // Neither this text nor the interval of -7 is a sensible value; both must be printed
    // unchanged, brackets included, with no parsing or clamping.
    config.LastSyncAt = "[not yet] 2025-01-02T03:04:05.0000000Z";
    ConfigManager().Save(config);
    {
        // The inner block closes this queue before the command opens the same database.
        Core::Queue::SyncQueue queue;
        Enqueue(queue, 1500);
    }
    EXPECT_EQ(StatusCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), Status("running", "enabled", "-7", "[not yet] 2025-01-02T03:04:05.0000000Z", "1000"));
}

TEST_F(StatusCommandTest, BatchesWaitingForTheirRetryAreNotPending) {
    Tools().Install("systemctl", "echo active");
    {
        Core::Queue::SyncQueue queue;
        Enqueue(queue, 3);
        // Marking the first batch as failed puts off its next attempt, so of three queued batches
        // two are due now.
        queue.MarkFailed(queue.Dequeue(1).front().Id);
    }
    EXPECT_EQ(StatusCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), Status("running", "disabled", "5", "never", "2"));
}

TEST_F(StatusCommandTest, AnUnreadableConfigurationEndsItBeforeAnyLine) {
    Tools().Install("systemctl", "echo active");
    Testing::WriteFile(ConfigManager().ConfigPath(), "not json");
    EXPECT_ANY_THROW(StatusCommand(MakeConsole()).RunAsync());
    // The empty output shows that the configuration is read before the heading is printed.
    EXPECT_EQ(Output(), "");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
