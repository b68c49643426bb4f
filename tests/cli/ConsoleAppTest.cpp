/*
 * Tests how ConsoleApp picks a command from the arguments, prints help or the version, and keeps
 * an exit code. Parse builds an app from commands that record their slot and yield 40 plus that
 * slot, and returns what was printed and what ran. The exit code is read through ConsoleApp
 * itself, after the builder is gone.
 */
#include "cli/ConsoleApp.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Cli {
namespace {

using Builder = ConsoleApp::ConsoleAppBuilder;

constexpr const char* RootHelp =
    "Usage: [command] [-h|--help] [--version]\n\nCommands:\n  config\n  leaderboard\n  start\n  stats\n"
    "  status\n  stop\n  uninstall\n  unlink\n";

struct Outcome {
    std::string output;
    int ran;  // slot of the command that ran, -1 for none
};

// Runs the parser over args with commands that record which one ran and yield 40 + slot.
Outcome Parse(const std::vector<std::string>& args) {
    int ran = -1;
    std::array<Builder::Command, Builder::CommandCount> commands;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The slot is captured by value since i changes; ran is captured by reference, which
        // relies on RunAsync being done with the commands before Parse returns.
        commands[i] = [&ran, i] {
            ran = static_cast<int>(i);
            return static_cast<std::int32_t>(40 + i);
        };
    }
    testing::internal::CaptureStdout();
    Builder(commands).RunAsync(args);
    return {testing::internal::GetCapturedStdout(), ran};
}

TEST(ConsoleAppTest, DispatchTable) {
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int ran;
    };
    // Names match in exact case, and at the root --version counts only when it stands alone. After
    // a command, help and version act only as the single argument before "--": "stop --help -- x"
    // prints help, while "stop -h x" runs the command.
    const Case cases[] = {
        {{}, RootHelp, -1},
        {{"--version"}, "1.0.0\n", -1},
        {{"-h"}, RootHelp, -1},
        {{"--help"}, RootHelp, -1},
        {{""}, RootHelp, -1},
        {{"Status"}, RootHelp, -1},
        {{"--version", "x"}, RootHelp, -1},
        {{"nope", "status"}, RootHelp, -1},
        {{"status", "--version"}, "1.0.0\n", -1},
        {{"leaderboard", "-h"}, "Usage: leaderboard [-h|--help] [--version]\n", -1},
        {{"uninstall", "--help"}, "Usage: uninstall [-h|--help] [--version]\n", -1},
        {{"stop", "--help", "--", "x"}, "Usage: stop [-h|--help] [--version]\n", -1},
        {{"stop", "-h", "x"}, "", 1},
        {{"start", "--", "--version"}, "", 0},
        {{"stats", "--force", "-v"}, "", 4},
        {{"config"}, "", 3},
        {{"unlink"}, "", 6},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += "'" + arg + "' ";
        SCOPED_TRACE(joined);
        const Outcome outcome = Parse(c.args);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_EQ(outcome.ran, c.ran);
    }
}

TEST(ConsoleAppTest, CommandResultBecomesTheExitCode) {
    EXPECT_EQ(ConsoleApp::ExitCode(), 0);
    Parse({"leaderboard"});
    // The leaderboard command has slot 5, so it yields 40 + 5.
    EXPECT_EQ(ConsoleApp::ExitCode(), 45);
}

TEST(ConsoleAppTest, HelpAndVersionLeaveTheExitCodeAlone) {
    Parse({"status", "--version"});
    Parse({"--help"});
    EXPECT_EQ(ConsoleApp::ExitCode(), 0);
}

struct OuterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(ConsoleAppTest, FailingCommandGivesOneAndItsFullTextOnStandardOutput) {
    std::array<Builder::Command, Builder::CommandCount> commands;
    commands.fill([]() -> std::int32_t { return 0; });
    commands[2] = []() -> std::int32_t {
        try {
            throw std::invalid_argument("inner [trouble]");
        } catch (...) {
            // throw_with_nested throws a type derived from both OuterError and
            // std::nested_exception; the text checked below must still begin with OuterError's own
            // name and go on to include the inner error.
            std::throw_with_nested(OuterError("database is locked"));
        }
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Builder(commands).RunAsync({"status"});
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ConsoleApp::ExitCode(), 1);
    // rfind with position 0 matches at the start only, so nothing may come before the outer error.
    EXPECT_EQ(output.rfind("ZentuTelemetry::Cli::(anonymous namespace)::OuterError: database is locked\n", 0), 0u)
        << output;
    EXPECT_NE(output.find("std::invalid_argument: inner [trouble]"), std::string::npos) << output;
}

}  // namespace
}  // namespace ZentuTelemetry::Cli
