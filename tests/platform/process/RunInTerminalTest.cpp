/*
 * Runs small shell scripts through RunInTerminal, whose child shares this process's standard
 * output and whose result is the child's exit code. One test points standard output at a file to
 * see what the child wrote. The others cover interrupts during the run and a program that cannot
 * start.
 */
#include "platform/process/RunInTerminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/process/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

class RunInTerminalTest : public Testing::TempHomeTest {};

TEST_F(RunInTerminalTest, ChildWritesStraightToOurOutputAndItsExitCodeComesBack) {
    const std::string captured = (Home() / "terminal").string();
    // Kept so that standard output is back before the checks, as gtest prints failures there.
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);

    // The second sh becomes $0, so the file name is $1.
    const int exitCode = RunInTerminal("sh", {"-c", "printf '[%s]' \"$1\"; exit 4", "sh", "my config.json"});

    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(exitCode, 4);
    EXPECT_EQ(Testing::ReadFile(captured), "[my config.json]");
}

TEST_F(RunInTerminalTest, CtrlCReachesTheChildAloneWhileItRuns) {
    signal(SIGINT, SIG_DFL);

    // The child interrupts this process (which must live on), then itself (which must end it).
    const int exitCode = RunInTerminal("sh", {"-c", "kill -INT $PPID; kill -INT $$; sleep 5"});

    // SIGINT is 2, hence 130; a child ignoring it would sleep and then exit with 0.
    EXPECT_EQ(exitCode, 128 + SIGINT);
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(RunInTerminalTest, ProgramThatCannotStartIsAnError) {
    // A value such as EDITOR="code --wait" names no program.
    EXPECT_THROW(RunInTerminal("code --wait", {"config.json"}), ProcessError);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
