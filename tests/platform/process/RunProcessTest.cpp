/*
 * Runs real child processes through RunProcess and compares the collected output and exit code.
 * Most scripts go through the Shell helper, while the start failures call RunProcess directly and
 * expect a ProcessError. The last test checks the path that ExecutablePath reports for the running
 * test program.
 */
#include "platform/process/RunProcess.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/ChildProcess.hpp"
#include "platform/process/ExecutablePath.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

using ::testing::HasSubstr;

// Puts its own words before the caller's: sh -c takes the script, then $0, so the caller's first
// argument becomes $1.
ProcessResult Shell(const std::string& script, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"-c", script, "sh"});
    return RunProcess("sh", arguments);
}

TEST(RunProcess, OutputIsStandardOutputThenStandardErrorWithTheExitCode) {
    const ProcessResult result = Shell("printf 'a\\n'; printf 'b\\n' >&2; printf 'c'; exit 3");

    EXPECT_EQ(result.Output, "a\ncb\n");
    EXPECT_EQ(result.ExitCode, 3);
    // Reaped: no child of this process is left, not even a zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // With no child at all waitpid gives -1 and ECHILD; a child still running would give 0.
    EXPECT_EQ(errno, ECHILD);
}

TEST(RunProcess, ReadsBothPipesAtOnceSoAChildFillingOneNeverStalls) {
    // Far more than a pipe holds, standard error first: reading one stream to its end before the
    // other would leave the child blocked for ever.
    const ProcessResult result = Shell(
        "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");

    // Stops at a wrong size, before a comparison that could print two megabytes.
    ASSERT_EQ(result.Output.size(), 2u * 1048576);
    EXPECT_EQ(result.Output, std::string(1048576, 'o') + std::string(1048576, 'e'));
    EXPECT_EQ(result.ExitCode, 0);
}

TEST(RunProcess, EachArgumentArrivesWholeWithoutAShell) {
    const ProcessResult result =
        Shell("printf '[%s]' \"$@\"", {"a b", "", "\"quoted\"", "tab\there", "$HOME", "*", "x;y"});

    // printf repeats its format for each argument, so seven arguments give seven pairs of
    // brackets, the empty one included.
    EXPECT_EQ(result.Output, "[a b][][\"quoted\"][tab\there][$HOME][*][x;y]");
}

TEST(RunProcess, SignalEndIsOneHundredTwentyEightPlusTheSignal) {
    // SIGKILL is 9, so the code is 137.
    EXPECT_EQ(Shell("kill -KILL $$").ExitCode, 128 + SIGKILL);
}

TEST(RunProcess, InvalidUtf8IsReplacedInEachStreamOnItsOwn) {
    // A sequence cut off at the end of standard output is not completed by standard error.
    const ProcessResult result = Shell("printf 'ok\\377 \\342\\202'; printf '\\254!' >&2");

    // Joined, the bytes E2 82 and AC would form one valid character. Kept apart, the cut sequence
    // and the stray byte give one replacement each, after the one for FF.
    EXPECT_EQ(result.Output, "ok\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD!");
}

class RunProcessStartTest : public Testing::TempHomeTest {};

TEST_F(RunProcessStartTest, ProgramThatCannotStartIsAnErrorNamingIt) {
    const std::filesystem::path notExecutable = Home() / "not-executable";
    Testing::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
    ::chmod(notExecutable.c_str(), 0644);

    // The first name is found nowhere on the search path; the second file exists but lacks the
    // execute permission.
    for (const std::string& program : {std::string("zentu-no-such-program"), notExecutable.string()}) {
        try {
            RunProcess(program, {});
            ADD_FAILURE() << program << " started";
        } catch (const ProcessError& error) {
            EXPECT_THAT(error.what(), HasSubstr(program + ": cannot start: "));
        }
    }
}

TEST(ExecutablePath, IsThisProgramsAbsolutePath) {
    const std::optional<std::string> path = ExecutablePath();

    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
    // The name of the test binary is fixed here, so renaming its build target breaks this check.
    EXPECT_EQ(std::filesystem::path(*path).filename(), "zentu_tests");
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
