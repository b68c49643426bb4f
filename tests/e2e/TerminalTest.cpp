// The built program on a real pseudo-terminal 40 columns wide, as a user with a narrow window sees it.

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/ConfigManager.hpp"
#include "core/queue/SyncQueue.hpp"
#include "models/DateTime.hpp"
#include "platform/terminal/DisplayWidth.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TempHome.hpp"

extern char** environ;

namespace ZentuTelemetry::Testing {
namespace {

using namespace std::chrono_literals;

constexpr unsigned short Columns = 40;

struct TerminalRun {
    int ExitCode = -1;
    /// What the program wrote, with the terminal's CR LF line ends made LF again.
    std::string Output;
};

// Runs zentu with args on a new pseudo-terminal of the given width (the window size is set on it
// before the program starts, as a terminal emulator does), with a colour-capable TERM.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, unsigned short columns) {
    // Everything the child needs is made before fork: the test's HTTP server runs threads.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("TERM=") && !variable.starts_with("NO_COLOR=")) environment.emplace_back(variable);
    }
    environment.emplace_back("TERM=xterm-256color");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{ZentuBinary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    TerminalRun run;
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string raw;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count > 0) {
            raw.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;  // Linux answers EIO once the program has closed the terminal
        }
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
    for (const char c : raw) {
        if (c != '\r') run.Output += c;
    }
    return run;
}

std::string WithoutStyles(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class TerminalTest : public TempHomeTest {};

// The figures alone are wider than the terminal: the table keeps its natural width, nothing is
// cut, and the terminal wraps its lines.
TEST_F(TerminalTest, StatsOnANarrowTerminalShowsEveryFigureWhole) {
    const std::string now = Models::DateTime::UtcNow().ToTimeText();
    Core::Queue::SyncQueue().Enqueue({"claude-code", 4'000'000'000'000'000'000, 3'000'000'000'000'000'000,
                                      2'000'000'000'000'000'000, -1234, now, now, std::nullopt});
    Core::Queue::SyncQueue().Enqueue({"claude-code", 1, 2, 3, 4, now, now, std::nullopt});

    const TerminalRun run = RunOnTerminal({"stats"}, Columns);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("\x1b[1m"), std::string::npos) << "the total is bold on a terminal";
    const std::string text = WithoutStyles(run.Output);
    for (const std::string& figure : std::vector<std::string>{"4,000,000,000,000,000,001", "3,000,000,000,000,000,002",
                                     "2,000,000,000,000,000,003", "-1,230", "8,999,999,999,999,998,776",
                                     Models::DateTime::UtcNow().ToLocalTime().ToDateText()}) {
        EXPECT_NE(text.find(figure), std::string::npos) << figure << "\n" << text;
    }
    EXPECT_EQ(text.find("…"), std::string::npos) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    for (const std::string& line : lines) {
        EXPECT_GT(Platform::Terminal::DisplayWidth(line), Columns) << line;
        EXPECT_EQ(Platform::Terminal::DisplayWidth(line), Platform::Terminal::DisplayWidth(lines[0])) << line;
    }
}

// Here the names can give up enough width: the table fits the 40 columns, the names end in "…",
// every number stays whole, and a name's invisible characters show as U+FFFD.
TEST_F(TerminalTest, LeaderboardOnANarrowTerminalCutsOnlyNames) {
    BypassProxyForLoopback();
    LocalHttpServer server;
    server.SetHandler([](const RecordedRequest&) {
        return Reply{.Status = 200,
                     .Body = "\xEF\xBB\xBF"
                             R"({"Entries":[{"Rank":1,"UserId":"0f8fad5b-d9cb-469f-a165-70867728950e","TotalTokens":1234567,)"
                             R"("RepoName":"a-rather-long-repository-name"},)"
                             R"({"Rank":-2,"UserId":"abc","TotalTokens":-42,"RepoName":"x\u202Ey"}]})",
                     .ContentType = "application/json"};
    });
    Core::Config::AppConfig config = Core::Config::AppConfig::New();
    config.BackendUrl = server.BaseUrl();
    config.UserId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    Core::Config::ConfigManager().Save(config);

    const TerminalRun run = RunOnTerminal({"leaderboard"}, Columns);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("\x1b[1;32m1\x1b[0m"), std::string::npos) << "the own row is highlighted";
    EXPECT_EQ(WithoutStyles(run.Output),
              "┌──────┬───────┬──────────────┬────────┐\n"
              "│ Rank │ User  │ Total Tokens │ Repo   │\n"
              "├──────┼───────┼──────────────┼────────┤\n"
              "│    1 │ 0f8f… │    1,234,567 │ a-rat… │\n"
              "│   -2 │ abc.… │          -42 │ x\uFFFDy    │\n"
              "└──────┴───────┴──────────────┴────────┘\n");
}

}  // namespace
}  // namespace ZentuTelemetry::Testing
