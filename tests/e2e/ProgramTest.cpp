// The program as a user runs it: the built binary under a temporary HOME.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/queue/SyncQueue.hpp"
#include "tests/core/daemon/RecordingTools.hpp"
#include "tests/support/LocalHttpServer.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* RootHelp =
    "Usage: [command] [-h|--help] [--version]\n\nCommands:\n  config\n  leaderboard\n  start\n  stats\n"
    "  status\n  stop\n  uninstall\n  unlink\n";
constexpr const char* MigrationNotice = "[zentu] migrated config to XDG paths (~/.config/zentu, ~/.local/share/zentu)\n";

struct Sums {
    std::int64_t Input = 0, Output = 0, CacheRead = 0, CacheWrite = 0;
    bool operator==(const Sums&) const = default;
};

// Writes `files` session logs over a few project folders, each with user lines and assistant
// lines, and returns the token sums they hold.
Sums WriteLogTree(const fs::path& projects, int files, int linesPerFile) {
    Sums sums;
    std::mt19937 random(7);
    const std::string padding(600, 'x');
    for (int f = 0; f < files; ++f) {
        std::string text;
        for (int l = 0; l < linesPerFile; ++l) {
            const std::int64_t input = random() % 5000, output = random() % 900, read = random() % 70000,
                               write = random() % 3000;
            sums.Input += input;
            sums.Output += output;
            sums.CacheRead += read;
            sums.CacheWrite += write;
            text += fmt::format(R"({{"type":"user","message":{{"role":"user","content":"{}"}}}})" "\n", padding);
            text += fmt::format(
                R"({{"type":"assistant","timestamp":"2026-12-20T10:{:02}:00.000Z","message":{{"role":"assistant","content":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})"
                "\n",
                l % 60, padding, input, output, read, write);
        }
        WriteFile(projects / fmt::format("-home-dev-src-app{}", f % 7) / fmt::format("session-{}.jsonl", f), text);
    }
    return sums;
}

// The sums of the upload bodies of requests.
Sums PostedSums(const std::vector<RecordedRequest>& requests) {
    Sums sums;
    const std::regex member(R"re("(InputTokens|OutputTokens|CacheReadTokens|CacheWriteTokens)": (-?\d+))re");
    for (const RecordedRequest& request : requests) {
        for (std::sregex_iterator it(request.Body.begin(), request.Body.end(), member), end; it != end; ++it) {
            const std::string name = (*it)[1];
            const std::int64_t value = std::stoll((*it)[2]);
            (name == "InputTokens" ? sums.Input : name == "OutputTokens" ? sums.Output
                                          : name == "CacheReadTokens" ? sums.CacheRead : sums.CacheWrite) += value;
        }
    }
    return sums;
}

Sums operator+(const Sums& a, const Sums& b) {
    return Sums{a.Input + b.Input, a.Output + b.Output, a.CacheRead + b.CacheRead, a.CacheWrite + b.CacheWrite};
}

Sums QueuedSums() {
    Sums sums;
    Core::Queue::SyncQueue queue;
    for (const auto& queued : queue.Dequeue(1'000'000)) {
        sums.Input += queued.Batch.InputTokens;
        sums.Output += queued.Batch.OutputTokens;
        sums.CacheRead += queued.Batch.CacheReadTokens;
        sums.CacheWrite += queued.Batch.CacheWriteTokens;
    }
    return sums;
}

class ProgramTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        tools_ = std::make_unique<RecordingTools>(Home() / "tools");
        tools_->Install("systemctl");
        tools_->Install("launchctl");
        setenv("NO_COLOR", "1", 1);
        unsetenv("EDITOR");
    }
    fs::path Projects() const { return Home() / ".claude/projects"; }
    fs::path LockFile() const { return Home() / ".local/share/zentu/daemon.lock"; }
    // Waits until the daemon holds its lock, which it takes after its stop signals are handled.
    bool WaitForLock(const Subprocess& daemon) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(LockFile()) && ReadFile(LockFile()) == fmt::format("{}\n", daemon.Pid())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::unique_ptr<RecordingTools> tools_;
};

TEST_F(ProgramTest, ArgumentsTable) {
    struct Case {
        std::vector<std::string> args;
        std::string output;  // exact, or the start of it when startsWith
        bool startsWith = false;
    };
    const Case cases[] = {
        {{}, RootHelp},
        {{"--version"}, "1.0.0\n"},
        {{"-h"}, RootHelp},
        {{"--help"}, RootHelp},
        {{"bogus"}, RootHelp},
        {{"STATUS"}, RootHelp},
        {{"Status", "--version"}, RootHelp},
        {{"--version", "--help"}, RootHelp},
        {{"status", "--version"}, "1.0.0\n"},
        {{"leaderboard", "-h"}, "Usage: leaderboard [-h|--help] [--version]\n"},
        {{"stats", "--help", "--", "more"}, "Usage: stats [-h|--help] [--version]\n"},
        {{"--Run-Daemon"}, RootHelp},
        {{"--run-daemon=1"}, RootHelp},
        {{"stop", "-h", "x"}, "\xE2\x9C\x93 Daemon stopped.\n"},
        {{"config", "--", "--version"}, "Config path: ", true},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& arg : c.args) joined += "'" + arg + "' ";
        SCOPED_TRACE(joined);
        const ProcessResult result = RunZentu(c.args, {}, "");
        EXPECT_EQ(result.ExitCode, 0);
        if (c.startsWith) EXPECT_EQ(result.Stdout.rfind(c.output, 0), 0u) << result.Stdout;
        else EXPECT_EQ(result.Stdout, c.output);
        EXPECT_EQ(result.Stderr, "");
    }
}

TEST_F(ProgramTest, CommandFailureGivesOneAndTheErrorOnStandardOutput) {
    WriteFile(Home() / ".config/zentu/config.json", "{ broken");
    const ProcessResult result = RunZentu({"status"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Stdout.find("ZentuTelemetry::Core::JsonFormatError: "), std::string::npos) << result.Stdout;
    EXPECT_EQ(result.Stderr, "");
}

TEST_F(ProgramTest, AQueueThatIsNoDatabaseIsNamedInTheCommandsError) {
    const fs::path queue = Home() / ".local/share/zentu/queue.db";
    WriteFile(queue, "not a database\n");
    for (const char* command : {"status", "stats"}) {
        SCOPED_TRACE(command);
        const ProcessResult result = RunZentu({command});
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_NE(result.Stdout.find("ZentuTelemetry::Platform::Sqlite::SqliteError: " + queue.string() +
                                     ": file is not a database\n"),
                  std::string::npos)
            << result.Stdout;
    }
}

// Lines that cannot be written (standard output on a full disk) make the command fail; as the
// error text cannot be written either, the process ends abnormally with its report on standard error.
TEST_F(ProgramTest, OutputThatCannotBeWrittenIsNoSuccess) {
    for (const char* command : {"status", "stats", "unlink"}) {
        SCOPED_TRACE(command);
        const ProcessResult result =
            Subprocess("/bin/sh", {"-c", "exec \"$0\" \"$1\" > /dev/full", ZentuBinary(), command}).Wait();
        EXPECT_EQ(result.TermSignal, SIGABRT);
        EXPECT_NE(result.Stderr.find("cannot write"), std::string::npos) << result.Stderr;
    }
}

TEST_F(ProgramTest, FirstStartAsksThenRegisters) {
    const ProcessResult result = RunZentu({"start"}, {}, "n\n");
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_NE(result.Stdout.find("Welcome to Zentu Telemetry"), std::string::npos) << result.Stdout;
    EXPECT_TRUE(fs::exists(Home() / ".config/zentu/config.json"));
    EXPECT_TRUE(fs::exists(Home() / ".config/systemd/user/zentu.service"));
    EXPECT_FALSE(tools_->Calls().empty());
}

TEST_F(ProgramTest, LegacyFolderNoticeInBothModes) {
    WriteFile(Home() / ".zentu/config.json", "{}");
    ProcessResult result = RunZentu({"--version"});
    EXPECT_EQ(result.Stderr, MigrationNotice);
    EXPECT_EQ(result.Stdout, "1.0.0\n");
    EXPECT_FALSE(fs::exists(Home() / ".zentu"));
    EXPECT_TRUE(fs::exists(Home() / ".config/zentu/config.json"));

    fs::create_directories(Home() / ".zentu");
    Subprocess daemon(ZentuBinary(), {"status", "--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();
    daemon.Signal(SIGTERM);
    result = daemon.Wait();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr.rfind(MigrationNotice, 0), 0u) << result.Stderr;
}

TEST_F(ProgramTest, DaemonCatchesUpAndStopsOnEachStopSignal) {
    const Sums sums = WriteLogTree(Projects(), 12, 5);
    for (const int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        Subprocess daemon(ZentuBinary(), {"--run-daemon"});
        ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();
        daemon.Signal(signal);
        if (signal == SIGINT) {
            // A second Ctrl-C changes nothing.
            std::this_thread::sleep_for(50ms);
            daemon.Signal(SIGINT);
        }
        const ProcessResult result = daemon.Wait();
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(result.TermSignal, 0);
        EXPECT_EQ(result.Stdout, "");
        EXPECT_EQ(result.Stderr,
                  "[zentu] backfilled 12 existing log file(s)\n[zentu] daemon started\n[zentu] daemon stopped\n");
    }
    EXPECT_EQ(QueuedSums(), sums);
}

TEST_F(ProgramTest, StopSignalDuringTheCatchUpWaitsForIt) {
    const Sums sums = WriteLogTree(Projects(), 300, 60);
    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    // The queue exists once the stop signals are handled and the catch-up begins.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(Home() / ".local/share/zentu/queue.db") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    daemon.Signal(SIGTERM);
    const ProcessResult result = daemon.Wait();
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr,
              "[zentu] backfilled 300 existing log file(s)\n[zentu] daemon started\n[zentu] daemon stopped\n");
    EXPECT_EQ(QueuedSums(), sums);
}

TEST_F(ProgramTest, UnparsableConfigurationEndsTheDaemonAbnormally) {
    WriteFile(Home() / ".config/zentu/config.json", "[1,]");
    const ProcessResult result = Subprocess(ZentuBinary(), {"--run-daemon"}).Wait();
    EXPECT_EQ(result.TermSignal, SIGABRT);
    EXPECT_NE(result.Stderr.find("JsonFormatError"), std::string::npos) << result.Stderr;
    EXPECT_EQ(result.Stderr.find("daemon stopped"), std::string::npos);
    EXPECT_EQ(result.Stdout, "");
}

TEST_F(ProgramTest, StatusWhileTheDaemonWrites) {
    WriteLogTree(Projects(), 3, 2);
    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s));
    for (int i = 0; i < 5; ++i) {
        WriteFile(Projects() / fmt::format("-p-new/s{}.jsonl", i),
                  R"({"message":{"role":"assistant","usage":{"input_tokens":1}}})" "\n");
        const ProcessResult status = RunZentu({"status"});
        EXPECT_EQ(status.ExitCode, 0);
        EXPECT_NE(status.Stdout.find("Pending batches: "), std::string::npos) << status.Stdout;
    }
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait().ExitCode, 0);
}

// A daemon killed at any moment of its catch-up loses no usage and counts none twice.
TEST_F(ProgramTest, KilledDuringTheCatchUpLosesAndDoublesNothing) {
    // Large enough that a catch-up takes some tens of milliseconds even on a fast machine.
    const Sums sums = WriteLogTree(Projects(), 1200, 40);
    std::mt19937 random(42);
    int interrupted = 0;
    bool completed = false;
    // Kill it ever later, so that the catch-up is cut at many points and one finally completes.
    for (int attempt = 0; attempt < 60 && !completed; ++attempt) {
        Subprocess daemon(ZentuBinary(), {"--run-daemon"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt * 3 + random() % 6));
        completed = daemon.StderrSoFar().find("[zentu] daemon started") != std::string::npos;
        daemon.Signal(SIGKILL);
        daemon.Wait();
        if (!completed) ++interrupted;
    }
    if (!completed) {
        Subprocess daemon(ZentuBinary(), {"--run-daemon"});
        ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 60s));
        daemon.Signal(SIGTERM);
        daemon.Wait();
    }
    EXPECT_GT(interrupted, 2);
    EXPECT_EQ(QueuedSums(), sums);
}

TEST_F(ProgramTest, OneDaemonPerDataFolder) {
    const Sums sums = WriteLogTree(Projects(), 6, 4);
    std::optional<Subprocess> first(std::in_place, ZentuBinary(), std::vector<std::string>{"--run-daemon"});
    ASSERT_TRUE(first->WaitForStderr("[zentu] daemon started", 20s)) << first->StderrSoFar();

    const ProcessResult second = Subprocess(ZentuBinary(), {"--run-daemon"}).Wait(20s);
    // A start-up failure like any other: its report, then the abnormal end.
    EXPECT_EQ(second.TermSignal, SIGABRT);
    EXPECT_NE(second.Stderr.find(fmt::format("another zentu daemon (process {}) holds {}", first->Pid(),
                                             LockFile().string())),
              std::string::npos) << second.Stderr;
    EXPECT_EQ(second.Stderr.find("[zentu]"), std::string::npos) << second.Stderr;
    // Commands do not take the lock.
    EXPECT_EQ(RunZentu({"status"}).ExitCode, 0);

    // The lock goes with its holder, however it ends.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        first->Signal(signal);
        first->Wait();
        first.emplace(ZentuBinary(), std::vector<std::string>{"--run-daemon"});
        ASSERT_TRUE(first->WaitForStderr("[zentu] daemon started", 20s)) << first->StderrSoFar();
    }
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait().ExitCode, 0);
    EXPECT_EQ(QueuedSums(), sums);
}

// A lock file the user may not write (left by another user, or made read-only) is locked all the
// same: the service must not fail at every one of its restarts.
TEST_F(ProgramTest, ALockFileTheUserCannotWriteIsLockedWithoutTheProcessId) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the daemon as another user";
    const Sums sums = WriteLogTree(Projects(), 3, 2);
    WriteFile(LockFile(), "");
    for (const auto& entry : fs::recursive_directory_iterator(Home())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(Home().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(LockFile().c_str(), 0, 0), 0);
    fs::permissions(LockFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups", ZentuBinary(),
                                            "--run-daemon"};

    Subprocess first("setpriv", asNobody);
    ASSERT_TRUE(first.WaitForStderr("[zentu] daemon started", 20s)) << first.StderrSoFar();
    const ProcessResult second = Subprocess("setpriv", asNobody).Wait(20s);
    EXPECT_EQ(second.TermSignal, SIGABRT);
    EXPECT_NE(second.Stderr.find(fmt::format("another zentu daemon holds {}", LockFile().string())), std::string::npos)
        << second.Stderr;
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait().ExitCode, 0);
    EXPECT_EQ(ReadFile(LockFile()), "");
    EXPECT_EQ(QueuedSums(), sums);
}

// Lines that cannot be written never end the daemon: a full disk, or a pipe that nobody reads.
TEST_F(ProgramTest, DaemonRunsAndStopsWhenItsLinesCannotBeWritten) {
    int brokenPipe[2];
    ASSERT_EQ(::pipe(brokenPipe), 0);
    ::close(brokenPipe[0]);
    const std::string redirections[] = {"2>/dev/full", fmt::format("2>&{}", brokenPipe[1])};
    for (const std::string& redirection : redirections) {
        SCOPED_TRACE(redirection);
        fs::remove_all(Home() / ".local/share/zentu");
        const Sums sums = WriteLogTree(Projects(), 3, 2);
        // The legacy folder makes the entry point's notice the first line.
        fs::create_directories(Home() / ".zentu");
        Subprocess daemon("/bin/sh", {"-c", "exec \"$0\" --run-daemon " + redirection, ZentuBinary()});
        ASSERT_TRUE(WaitForLock(daemon));
        // Every line of the run is written before it ends, the stop line included.
        daemon.Signal(SIGTERM);
        const ProcessResult result = daemon.Wait();
        EXPECT_EQ(result.TermSignal, 0);
        EXPECT_EQ(result.ExitCode, 0);
        EXPECT_EQ(QueuedSums(), sums);
    }
    ::close(brokenPipe[1]);
}

// A daemon killed while the backend holds the second post of a pass: the first accepted batch has
// already left the queue, so nothing the backend accepted is still queued to be posted again.
TEST_F(ProgramTest, KilledDuringAnUploadPassPostsNoAcceptedBatchAgain) {
    BypassProxyForLoopback();
    LocalHttpServer backend;
    // Called one at a time, under the server's lock.
    int posts = 0;
    backend.SetHandler([&posts](const RecordedRequest&) {
        ++posts;
        return Reply{.Status = 200, .Body = "", .ContentType = "", .Delay = posts == 2 ? 300s : 0s};
    });
    const Sums sums = WriteLogTree(Projects(), 5, 3);
    WriteFile(Home() / ".config/zentu/config.json",
              fmt::format(R"({{"Version": 1, "UserId": "0f8fad5b-d9cb-469f-a165-70867728950e", "ShareGlobal": true,)"
                          R"( "ShareRepoName": false, "SyncIntervalMinutes": 1, "Agent": "claude-code",)"
                          R"( "BackendUrl": "{}", "CreatedAt": "2026-12-01T00:00:00.0000000Z", "LastSyncAt": null}})",
                          backend.BaseUrl()));

    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();
    // The first pass comes one minute after the start.
    ASSERT_TRUE(backend.WaitForRequests(2, 120s)) << daemon.StderrSoFar();
    daemon.Signal(SIGKILL);
    daemon.Wait();
    const std::vector<RecordedRequest> requests = backend.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const Sums accepted = PostedSums({requests[0]});

    // A restart reads no log again; the held batch is still queued, to be posted once more.
    Subprocess restarted(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(restarted.WaitForStderr("[zentu] daemon started", 20s)) << restarted.StderrSoFar();
    restarted.Signal(SIGTERM);
    EXPECT_EQ(restarted.Wait().ExitCode, 0);
    EXPECT_EQ(accepted + QueuedSums(), sums);
    EXPECT_NE(accepted, Sums{});
}

}  // namespace
}  // namespace ZentuTelemetry::Testing
