/*
 * Feeds scripted answers to the first-run dialogue and checks the screen text, the saved
 * configuration and the registered service. The dialogue asks about sharing, asks for an interval
 * only if the user agrees, saves the configuration, then registers the daemon and ends with a
 * hint. The last test goes through the start command, which runs the dialogue when no
 * configuration is saved yet and skips it afterwards.
 */
#include "cli/onboarding/OnboardingFlow.hpp"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/StartCommand.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Onboarding {
namespace {

using Core::Config::AppConfig;
using Core::Config::ConfigManager;
using Core::Daemon::DaemonManager;
using ::testing::HasSubstr;

// Ends without a line break because the answer appears on the same line; the value in round
// brackets is what an empty answer means.
constexpr const char* Introduction =
    "\n"
    "This daemon reads your Claude Code token usage and can display\n"
    "it on a global leaderboard — anonymously, with your permission.\n"
    "\n"
    "Share your token counts on the global leaderboard?\n"
    "  Only counts are sent. Never message content. [y/n] (n): ";

class OnboardingFlowTest : public Testing::ServiceCommandTest {
protected:
    void SetUp() override {
        ServiceCommandTest::SetUp();
        Tools().Install("systemctl");
    }

    // Each answer in the text needs its own line break. The Linux manager is the default, so the
    // registration writes a systemd unit whatever the host; the path passed to the inner Run
    // becomes that unit's command.
    std::string Run(std::string answers, DaemonManager daemonManager = DaemonManager(DaemonManager::System::Linux)) {
        OnboardingFlow(ConfigManager(), daemonManager, MakeConsole(std::move(answers))).Run("/opt/zentu/bin/zentu");
        return Output();
    }
};

TEST_F(OnboardingFlowTest, DecliningSavesSharingOffWithoutAskingTheInterval) {
    // Brackets and a blank in the folder must reach the screen as they are.
    setenv("XDG_CONFIG_HOME", (Home() / "my cfg[1]").c_str(), 1);
    const std::string path = (Home() / "my cfg[1]/zentu/config.json").string();
    // The whole screen is compared, so an interval question after the "n" would fail here.
    EXPECT_EQ(Run("n\n"), RuleLine("Welcome to Zentu Telemetry") + Introduction +
                              "n\n"
                              "\n"
                              "✓ Config saved to " + path + "\n"
                              "✓ Daemon registered and starting...\n"
                              "\n"
                              "Run `zentu status` to confirm it's running.\n");
    const AppConfig saved = ConfigManager().LoadOrCreate();
    EXPECT_FALSE(saved.ShareGlobal);
    EXPECT_EQ(saved.SyncIntervalMinutes, 5);
    EXPECT_EQ(saved.Version, 1);
    EXPECT_EQ(saved.LastSyncAt, std::nullopt);
    EXPECT_THAT(Testing::ReadFile(Home() / ".config/systemd/user/zentu.service"),
                HasSubstr("ExecStart=/opt/zentu/bin/zentu --run-daemon\n"));
}

TEST_F(OnboardingFlowTest, AcceptingAsksForAnIntervalOfAtLeastOneMinute) {
    // 0 and -3 are refused and the question is put again; the empty answer then takes the default
    // of 5.
    EXPECT_THAT(Run("y\n0\n-3\n\n"), HasSubstr("y\n"
                                               "\n"
                                               "Sync interval in minutes? (5): 0\n"
                                               "Must be at least 1 minute.\n"
                                               "Sync interval in minutes? (5): -3\n"
                                               "Must be at least 1 minute.\n"
                                               "Sync interval in minutes? (5): \n"
                                               "\n"
                                               "✓ Config saved to "));
    EXPECT_TRUE(ConfigManager().LoadOrCreate().ShareGlobal);
    EXPECT_EQ(ConfigManager().LoadOrCreate().SyncIntervalMinutes, 5);
}

TEST_F(OnboardingFlowTest, AnswersAndTheirOutcome) {
    struct Case {
        const char* answers;
        bool share;
        std::int32_t interval;
    };
    // Input that ends early counts as accepting the defaults, at either question. "maybe" and
    // "ten" are asked again, "YES" shows that case does not matter, and 2147483647 is the largest
    // value the 32-bit interval can hold.
    for (const Case& c : {Case{"", false, 5}, Case{"\n", false, 5}, Case{"maybe\nYES\nten\n15\n", true, 15},
                          Case{"y\n", true, 5}, Case{"y\n2147483647\n", true, 2147483647}}) {
        // Removes what the previous case saved, so no case can pass on another's values.
        std::filesystem::remove_all(Home() / ".config/zentu");
        Run(c.answers);
        const AppConfig saved = ConfigManager().LoadOrCreate();
        EXPECT_EQ(saved.ShareGlobal, c.share) << c.answers;
        EXPECT_EQ(saved.SyncIntervalMinutes, c.interval) << c.answers;
    }
}

TEST_F(OnboardingFlowTest, AFailedRegistrationStillEndsWithTheHintAndExitCodeZero) {
    // The configuration is saved before the registration is tried, so it survives the failure, and
    // the exit code is 0 all the same.
    EXPECT_EQ(Commands::StartCommand(MakeConsole("n\n"), DaemonManager(DaemonManager::System::Other)).RunAsync(), 0);
    EXPECT_THAT(Output(), HasSubstr("✓ Config saved to " + ConfigManager().ConfigPath() +
                                    "\n"
                                    "✗ Daemon registration failed: Zentu Telemetry is not supported on Windows in the MVP.\n"
                                    "\n"
                                    "Run `zentu status` to confirm it's running.\n"));
    // The next start goes straight to the registration.
    EXPECT_EQ(Commands::StartCommand(MakeConsole()).RunAsync(), 0);
    // The exact match shows that no question was asked: the configuration saved by the failed
    // attempt is enough to skip the dialogue.
    EXPECT_EQ(Output(), "✓ Daemon started.\n");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Onboarding
