#include "cli/daemon/DaemonRunner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/Errors.hpp"
#include "core/parsing/LogParser.hpp"
#include "core/queue/SyncQueue.hpp"
#include "platform/fsnotify/FileChangeNotifier.hpp"
#include "platform/sqlite/Connection.hpp"
#include "platform/sqlite/Statement.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::WriteFile;

// The cache counts are fixed at 1 and 2, so a batch's cache sums also tell how many of these lines
// went into it: three lines give 3 and 6.
std::string AssistantLine(std::int64_t input, std::int64_t output, const std::string& timestamp = "2026-12-20T10:00:00.000Z") {
    return fmt::format(R"({{"type":"assistant","timestamp":"{}","message":{{"role":"assistant","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":1,"cache_creation_input_tokens":2}}}}}})",
                       timestamp, input, output) + "\n";
}

// Carries no usage, so it adds nothing to a batch, and a file holding nothing else queues none.
constexpr const char* UserLine = R"({"type":"user","message":{"role":"user","content":"hello"}})" "\n";

void Append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// Redirects standard error into a file for the test's lifetime, so lines written by any thread can
// be read while the daemon runs.
class StderrFile {
public:
    // Flushes first so that text already buffered goes to the old target. The duplicate in saved_
    // is what the destructor restores; fd can be closed at once because descriptor 2 then keeps
    // the file open.
    explicit StderrFile(fs::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string Text() const { return Testing::ReadFile(path_); }
    // Searches the whole file each time, so text from an earlier daemon run matches as well. To
    // wait for a second run, pass text that the first run alone cannot have produced.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Text().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    fs::path path_;
    int saved_ = -1;
};

class DaemonRunnerTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        projects_ = Home() / ".claude/projects";
        stderr_ = std::make_unique<StderrFile>(Home() / "stderr.txt");
    }
    // The order matters: the daemon must have ended before standard error is put back and the home
    // goes away, since its thread uses both.
    void TearDown() override {
        StopDaemon();
        stderr_.reset();
        TempHomeTest::TearDown();
    }

    // An exception from the daemon is kept in run_ and thrown by get(). The token is taken from
    // stop_ on the new thread, so stop_ may be replaced only between runs.
    void StartDaemon() {
        run_ = std::async(std::launch::async, [this] { DaemonRunner::RunAsync(stop_.get_token()); });
    }
    // get() leaves run_ invalid, so a second call does nothing. That lets TearDown call this even
    // after a test has stopped the daemon or called run_.get() itself.
    void StopDaemon() {
        if (!run_.valid()) return;
        stop_.request_stop();
        run_.get();
    }
    // Reading leaves the batches queued; tests call this repeatedly and compare the counts.
    std::vector<Core::Queue::QueuedBatch> Batches() { return Core::Queue::SyncQueue().Dequeue(1000); }
    std::int64_t Offset(const fs::path& path) { return Core::Queue::SyncQueue().GetOffset(path.string()); }

    fs::path projects_;
    std::unique_ptr<StderrFile> stderr_;
    // A requested stop cannot be taken back, so a test that starts the daemon again assigns a new
    // source first.
    std::stop_source stop_;
    std::future<void> run_;
};

TEST_F(DaemonRunnerTest, CatchesUpThenARestartQueuesNothingNew) {
    const fs::path app = projects_ / "-home-dev-src-app/session.jsonl";
    const fs::path nested = projects_ / "-home-dev-src-lib/subagents/agent.jsonl";
    const fs::path idle = projects_ / "-home-dev-src-idle/.hidden.jsonl";
    // The last line is dated a day before the first and in another time zone, yet the batch is
    // expected to start at the first line's time: the start follows the order in the file.
    WriteFile(app, AssistantLine(10, 5) + UserLine + AssistantLine(1, 2, "2026-12-19T10:00:00.000+02:00"));
    WriteFile(nested, AssistantLine(7, 3));
    WriteFile(idle, UserLine);
    // Has usage but not the .jsonl ending, so it must be missing from both the count of 3 and the
    // sums.
    WriteFile(projects_ / "-home-dev-src-app/notes.txt", AssistantLine(100, 100));

    StartDaemon();
    ASSERT_TRUE(stderr_->WaitFor("[zentu] daemon started"));
    StopDaemon();
    EXPECT_NE(stderr_->Text().find("[zentu] backfilled 3 existing log file(s)\n[zentu] daemon started\n[zentu] daemon stopped\n"),
              std::string::npos) << stderr_->Text();

    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 2u);
    std::map<std::string, Models::SyncBatch> byRepo;
    for (const auto& queued : batches) byRepo.emplace(queued.Batch.RepoName.value_or(""), queued.Batch);
    const Models::SyncBatch& appBatch = byRepo.at("app");
    EXPECT_EQ(appBatch.Agent, "claude-code");
    // The two usage lines are summed into one batch: 10 + 1 input, 5 + 2 output, 2 × 1 cache read
    // and 2 × 2 cache write.
    EXPECT_EQ(appBatch.InputTokens, 11);
    EXPECT_EQ(appBatch.OutputTokens, 7);
    EXPECT_EQ(appBatch.CacheReadTokens, 2);
    EXPECT_EQ(appBatch.CacheWriteTokens, 4);
    EXPECT_EQ(appBatch.PeriodStart, "2026-12-20T10:00:00.0000000Z");
    // The name comes from the folder directly holding the file, not from the project folder above
    // it.
    EXPECT_EQ(byRepo.at("subagents").InputTokens, 7);
    EXPECT_EQ(Offset(app), static_cast<std::int64_t>(fs::file_size(app)));
    // A pass that finds no usage stores no offset, so this file stays at 0.
    EXPECT_EQ(Offset(idle), 0);

    stop_ = std::stop_source();
    StartDaemon();
    // The file still holds the first run's lines, so the text spans the end of that run and the
    // beginning of the next. The count is again 3 because it counts files looked at, not batches
    // queued.
    ASSERT_TRUE(stderr_->WaitFor("[zentu] daemon started\n[zentu] daemon stopped\n[zentu] backfilled 3"));
    StopDaemon();
    EXPECT_EQ(Batches().size(), 2u);
}

// Both appends fall within one quiet period, so they are read in a single pass and give one batch
// of 4 + 6 = 10 input tokens.
TEST_F(DaemonRunnerTest, AnAppendBecomesOneBatchAfterTheQuietPeriod) {
    const fs::path log = projects_ / "-p-app/s.jsonl";
    WriteFile(log, UserLine);
    StartDaemon();
    ASSERT_TRUE(stderr_->WaitFor("[zentu] daemon started"));
    EXPECT_TRUE(Batches().empty());
    Append(log, AssistantLine(4, 4));
    Append(log, AssistantLine(6, 6));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Batches().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // The loop above ends at the first batch; this extra wait gives a wrongly split second one
    // time to appear.
    std::this_thread::sleep_for(700ms);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].Batch.InputTokens, 10);
    EXPECT_EQ(Offset(log), static_cast<std::int64_t>(fs::file_size(log)));
}

TEST_F(DaemonRunnerTest, NoProjectsFolderMeansNoCatchUpLineAndTheWatcherMakesIt) {
    StartDaemon();
    ASSERT_TRUE(stderr_->WaitFor("[zentu] daemon started"));
    EXPECT_EQ(stderr_->Text().find("backfilled"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(projects_));
}

// The stop is seen only after start-up, so the catch-up still runs in full. Other tests request
// the stop first for this reason: they get exactly one catch-up pass, without waiting.
TEST_F(DaemonRunnerTest, StopRequestedBeforeStartUpEndsRightAfterIt) {
    WriteFile(projects_ / "-p-app/s.jsonl", AssistantLine(1, 1));
    stop_.request_stop();
    StartDaemon();
    run_.get();
    EXPECT_EQ(stderr_->Text(), "[zentu] backfilled 1 existing log file(s)\n[zentu] daemon started\n[zentu] daemon stopped\n");
    EXPECT_EQ(Batches().size(), 1u);
}

TEST_F(DaemonRunnerTest, UnparsableConfigurationFailsTheStart) {
    WriteFile(Home() / ".config/zentu/config.json", "{ not json");
    // Should the start succeed after all, the daemon would end by itself and get() would not
    // block.
    stop_.request_stop();
    StartDaemon();
    EXPECT_THROW(run_.get(), Core::JsonFormatError);
    EXPECT_EQ(stderr_->Text(), "");
    // The configuration is read before the queue is opened, so a failed start leaves no database.
    EXPECT_FALSE(fs::exists(Home() / ".local/share/zentu/queue.db"));
}

TEST_F(DaemonRunnerTest, AnUnlistableProjectsFolderFailsTheStartAfterReleasingWhatWasMade) {
    WriteFile(projects_ / "-p-a/s.jsonl", AssistantLine(1, 1));
    DropRootPrivileges();
    fs::permissions(projects_, fs::perms::none);
    stop_.request_stop();
    StartDaemon();
    EXPECT_THROW(run_.get(), Core::FileError);
    EXPECT_EQ(stderr_->Text().find("daemon"), std::string::npos) << stderr_->Text();
    fs::permissions(projects_, fs::perms::owner_all);
    EXPECT_TRUE(Batches().empty());
}

// One tree with every kind of entry that the walk judges: logs at two depths, a link to a log, a
// link to a project folder, a link back up the tree, a pipe named like a log, and a project
// folder that only another user may list.
class ProjectsTreeTest : public DaemonRunnerTest {
protected:
    void SetUp() override {
        DaemonRunnerTest::SetUp();
        WriteFile(projects_ / "-p-a/s.jsonl", AssistantLine(1, 1));
        WriteFile(projects_ / "-p-a/subagents/agent.jsonl", AssistantLine(2, 2));
        WriteFile(projects_ / "-p-b/t.jsonl", AssistantLine(4, 4));
        WriteFile(projects_ / "-p-closed/u.jsonl", AssistantLine(8, 8));
        fs::create_symlink("s.jsonl", projects_ / "-p-a/alias.jsonl");
        fs::create_directory_symlink(projects_ / "-p-a", projects_ / "-p-linked");
        fs::create_directory_symlink("..", projects_ / "-p-b/up");
        ASSERT_EQ(::mkfifo((projects_ / "-p-b/pipe.jsonl").c_str(), 0600), 0);
        DropRootPrivileges();
        fs::permissions(projects_ / "-p-closed", fs::perms::none);
    }

    /// The logs that count: each once, under its path without a link.
    std::vector<std::string> Logs() const {
        return {(projects_ / "-p-a/s.jsonl").string(), (projects_ / "-p-a/subagents/agent.jsonl").string(),
                (projects_ / "-p-b/t.jsonl").string()};
    }

    std::vector<std::string> OffsetPaths() {
        Platform::Sqlite::Connection connection((Home() / ".local/share/zentu/queue.db").string());
        Platform::Sqlite::Statement select = connection.Prepare("SELECT file_path FROM file_offsets ORDER BY file_path");
        std::vector<std::string> paths;
        while (select.Step()) paths.push_back(select.ColumnText(0));
        return paths;
    }

    static std::int64_t InputSum(const std::vector<Core::Queue::QueuedBatch>& batches) {
        std::int64_t sum = 0;
        for (const auto& queued : batches) sum += queued.Batch.InputTokens;
        return sum;
    }

    std::string UnlistableLine() const {
        return "[zentu] " + (projects_ / "-p-closed").string() +
               ": cannot list folder: Permission denied; its log files are passed over\n";
    }
};

TEST_F(ProjectsTreeTest, TheCatchUpAndBothNotifiersSeeTheSameLogs) {
    stop_.request_stop();
    StartDaemon();
    run_.get();
    EXPECT_EQ(OffsetPaths(), Logs());

    // A write to each log, through the links too, reaches each notifier under the log's own path.
    std::mutex mutex;
    std::set<std::string> polled, watched;
    auto polling = Platform::CreatePollingNotifier(
        projects_.string(), "*.jsonl",
        [&](const std::string& path) {
            std::lock_guard guard(mutex);
            polled.insert(path);
        },
        10ms);
    auto inotify = Platform::CreateInotifyNotifier(
        projects_.string(), "*.jsonl",
        [&](const std::string& path) {
            std::lock_guard guard(mutex);
            watched.insert(path);
        },
        [](const std::string& what) { FAIL() << what; });
    polling->Start();
    inotify->Start();
    for (const char* path : {"-p-a/s.jsonl", "-p-a/subagents/agent.jsonl", "-p-b/t.jsonl", "-p-a/alias.jsonl",
                             "-p-linked/subagents/agent.jsonl", "-p-b/up/-p-b/t.jsonl"}) {
        Append(projects_ / path, UserLine);
    }
    fs::create_symlink("t.jsonl", projects_ / "-p-b/late-alias.jsonl");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::vector<std::string> paths = Logs();
    const std::set<std::string> logs(paths.begin(), paths.end());
    for (;;) {
        {
            std::lock_guard guard(mutex);
            if ((polled == logs && watched == logs) || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(100ms);  // time for a wrong report to come
    polling->Stop();
    inotify->Stop();
    EXPECT_EQ(polled, logs);
    EXPECT_EQ(watched, logs);
}

TEST_F(ProjectsTreeTest, ADaemonCountsEachLogOnceAndTellsOfTheClosedFolderOnce) {
    StartDaemon();
    ASSERT_TRUE(stderr_->WaitFor("[zentu] daemon started"));
    Append(projects_ / "-p-a/alias.jsonl", AssistantLine(16, 16));
    // The append through the link is the target's own, counted once under the target's path.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (InputSum(Batches()) < 1 + 2 + 4 + 16 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    StopDaemon();
    EXPECT_EQ(InputSum(Batches()), 1 + 2 + 4 + 16);
    EXPECT_EQ(OffsetPaths(), Logs());
    EXPECT_EQ(stderr_->Text(), UnlistableLine() + "[zentu] backfilled 3 existing log file(s)\n[zentu] daemon started\n"
                                                  "[zentu] daemon stopped\n");
}

TEST_F(DaemonRunnerTest, ABatchWithoutAgentKeepsTheOldOffsetUntilARestartWithOne) {
    // No Agent: the table refuses the batch.
    const fs::path config = Home() / ".config/zentu/config.json";
    WriteFile(config, R"({"Version": 1, "UserId": "u", "SyncIntervalMinutes": 5})");
    const fs::path log = projects_ / "-p-a/s.jsonl";
    WriteFile(log, AssistantLine(1, 1));
    stop_.request_stop();
    StartDaemon();
    run_.get();
    // The failure is reported for this one file and does not end the daemon: get() above returned
    // without throwing.
    EXPECT_NE(stderr_->Text().find("[zentu] error processing " + log.string() + ": NOT NULL constraint failed"),
              std::string::npos) << stderr_->Text();
    EXPECT_TRUE(Batches().empty());
    EXPECT_EQ(Offset(log), 0);

    // With the offset still 0, the same unchanged line is read again and can now be stored.
    WriteFile(config, R"({"Version": 1, "UserId": "u", "SyncIntervalMinutes": 5, "Agent": "claude-code"})");
    stop_ = std::stop_source();
    stop_.request_stop();
    StartDaemon();
    run_.get();
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].Batch.InputTokens, 1);
    EXPECT_EQ(Offset(log), static_cast<std::int64_t>(fs::file_size(log)));
}

// While set, every connection opened in this process cannot grow its database beyond the pages
// it has: a full disk, as SQLite itself reports it.
bool databaseFull = false;
// SQLite does not set the limit below the pages already in use, so 1 means the present size. The
// limit belongs to the connection, so databaseFull must be set before the connection is opened.
int LimitPages(sqlite3* db, char** /*error*/, const sqlite3_api_routines* /*api*/) {
    if (databaseFull) sqlite3_exec(db, "PRAGMA max_page_count = 1;", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

// Both failures leave room for one of the pass's two writes alone: the lock is let go while a
// second write would still be waiting for it, and a full database still takes a short offset row
// but no further batch.
TEST_F(DaemonRunnerTest, AStoreThatFailsKeepsTheOffsetAndTheNextPassReadsTheLinesAgain) {
    // The registration holds for the whole process and outlasts this test; with databaseFull false
    // the hook changes nothing.
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LimitPages)), SQLITE_OK);
    const fs::path log = projects_ / "-p-app/s.jsonl";
    const std::string dbPath = (Home() / ".local/share/zentu/queue.db").string();
    const Platform::Sqlite::BusyPolicy shortWait{.Pause = 20ms, .Limit = 300ms};

    std::thread holder;
    // Returns once the lock is really held. The lock lasts 450 ms, 3/2 of the 300 ms limit: a
    // first write gives up at about 300 ms, while a second one begun then would get the lock at
    // 450 ms, well before its own limit.
    const auto holdLock = [&] {
        std::promise<void> held;
        holder = std::thread([&] {
            Platform::Sqlite::Connection connection(dbPath);
            connection.Execute("BEGIN IMMEDIATE;");
            held.set_value();
            std::this_thread::sleep_for(shortWait.Limit * 3 / 2);
        });
        held.get_future().wait();
    };
    // Each insert commits by itself, so the rows before the failing one stay and keep the pages
    // full.
    const auto fillDatabase = [&] {
        databaseFull = true;
        Platform::Sqlite::Connection connection(dbPath);
        Platform::Sqlite::Statement insert = connection.Prepare(
            "INSERT INTO pending_batches (agent, period_start, period_end) VALUES ('filler-" + std::string(100, 'x') +
            "', '', '')");
        try {
            for (;;) {
                insert.Run();
                insert.Reset();
            }
        } catch (const Platform::Sqlite::SqliteError& error) {
            ASSERT_EQ(error.Code(), SQLITE_FULL) << error.what();
        }
    };
    // The flag is cleared before connecting, so this connection has no limit. Removing the filler
    // rows also keeps them out of Batches().
    const auto makeRoom = [&] {
        databaseFull = false;
        Platform::Sqlite::Connection(dbPath).Execute("DELETE FROM pending_batches WHERE agent LIKE 'filler-%';");
    };

    struct Case {
        const char* name;
        const char* message;
        std::function<void()> fail;
        std::function<void()> cure;
    };
    const Case cases[] = {
        {"another writer holds the lock past the busy limit", "database is locked", holdLock, [&] { holder.join(); }},
        {"a full database", "database or disk is full", fillDatabase, makeRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Home() / ".local/share/zentu");
        // Creates the database and its tables, which the filler inserts need; the removal above
        // also reset the offset to 0.
        Core::Queue::SyncQueue();
        WriteFile(log, AssistantLine(10, 5) + UserLine + AssistantLine(7, 3));
        const Core::Parsing::LogParser parser;

        c.fail();
        {
            // Opened after fail(), so that in the full-database case this connection gets the page
            // limit.
            Core::Queue::SyncQueue queue(std::nullopt, shortWait);
            DaemonRunner::ProcessFile(log.string(), "claude-code", parser, queue);
        }
        // For the lock this joins the holder, so the lock is free before the results are read and
        // the thread object can be assigned again.
        c.cure();
        EXPECT_NE(stderr_->Text().find("[zentu] error processing " + log.string() + ": " + c.message + "\n"),
                  std::string::npos) << stderr_->Text();
        EXPECT_EQ(Offset(log), 0);
        EXPECT_TRUE(Batches().empty());

        Append(log, AssistantLine(1, 1));
        {
            Core::Queue::SyncQueue queue(std::nullopt, shortWait);
            DaemonRunner::ProcessFile(log.string(), "claude-code", parser, queue);
        }
        const auto batches = Batches();
        ASSERT_EQ(batches.size(), 1u);
        // All three usage lines count, the two from the failed pass and the new one: 10 + 7 + 1 =
        // 18 input and 5 + 3 + 1 = 9 output.
        EXPECT_EQ(batches[0].Batch.InputTokens, 18);
        EXPECT_EQ(batches[0].Batch.OutputTokens, 9);
        EXPECT_EQ(batches[0].Batch.CacheReadTokens, 3);
        EXPECT_EQ(batches[0].Batch.CacheWriteTokens, 6);
        EXPECT_EQ(Offset(log), static_cast<std::int64_t>(fs::file_size(log)));
    }
}

// These lines are equally long, so the file goes from three lines to two, to one, then back to
// two. The first two changes leave it shorter than its stored offset and restart the reading at 0;
// the last one only adds to it.
TEST_F(DaemonRunnerTest, ALogShorterThanItsOffsetIsReadFromTheStart) {
    const fs::path log = projects_ / "-p-app/s.jsonl";
    const Core::Parsing::LogParser parser;
    Core::Queue::SyncQueue queue;
    const auto pass = [&] { DaemonRunner::ProcessFile(log.string(), "claude-code", parser, queue); };

    WriteFile(log, AssistantLine(1, 1) + AssistantLine(2, 2) + AssistantLine(3, 3));
    pass();
    // Rewritten shorter in place.
    { std::ofstream(log, std::ios::binary | std::ios::trunc) << AssistantLine(4, 4) + AssistantLine(5, 5); }
    pass();
    // Deleted and made again under the same name.
    fs::remove(log);
    WriteFile(log, AssistantLine(6, 6));
    pass();
    // Grown only: just the new line.
    Append(log, AssistantLine(7, 7));
    pass();

    std::vector<std::int64_t> inputs;
    for (const auto& queued : Batches()) inputs.push_back(queued.Batch.InputTokens);
    EXPECT_EQ(inputs, (std::vector<std::int64_t>{1 + 2 + 3, 4 + 5, 6, 7}));
    EXPECT_EQ(Offset(log), static_cast<std::int64_t>(fs::file_size(log)));
    EXPECT_EQ(stderr_->Text(), "");
}

// A log emptied in place or made again without usage at first: the pass that read it from byte 0
// stores where it got to, or the next pass, once the file has grown past the old offset, would
// seek there and pass over everything before it.
TEST_F(DaemonRunnerTest, ALogStartedOverWithoutUsageStoresItsNewOffset) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> startOver;
        std::int64_t offsetAfter;
    };
    const Case cases[] = {
        {"emptied in place", [](const fs::path& log) { fs::resize_file(log, 0); }, 0},
        {"made again with a user line",
         [](const fs::path& log) {
             fs::remove(log);
             WriteFile(log, UserLine);
         },
         static_cast<std::int64_t>(std::string_view(UserLine).size())},
    };
    const Core::Parsing::LogParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Home() / ".local");
        const fs::path log = projects_ / "-p-app/s.jsonl";
        Core::Queue::SyncQueue queue;
        const auto pass = [&] { DaemonRunner::ProcessFile(log.string(), "claude-code", parser, queue); };

        std::string first;
        for (int i = 0; i < 20; ++i) first += AssistantLine(100, 1);
        WriteFile(log, first);
        pass();
        const std::int64_t oldOffset = Offset(log);
        ASSERT_EQ(oldOffset, static_cast<std::int64_t>(first.size()));
        // Grown without usage, or gone: the offset stays.
        Append(log, UserLine);
        pass();
        EXPECT_EQ(Offset(log), oldOffset);
        fs::remove(log);
        pass();
        EXPECT_EQ(Offset(log), oldOffset);
        WriteFile(log, first + UserLine);

        c.startOver(log);
        pass();
        EXPECT_EQ(Offset(log), c.offsetAfter);
        std::string second;
        for (int i = 0; i < 30; ++i) second += AssistantLine(100, 1);
        Append(log, second);
        ASSERT_GT(static_cast<std::int64_t>(fs::file_size(log)), oldOffset);
        pass();

        std::vector<std::int64_t> inputs;
        for (const auto& queued : Batches()) inputs.push_back(queued.Batch.InputTokens);
        EXPECT_EQ(inputs, (std::vector<std::int64_t>{2000, 3000}));
        EXPECT_EQ(Offset(log), static_cast<std::int64_t>(fs::file_size(log)));
    }
    EXPECT_EQ(stderr_->Text(), "");
}

// The first count is the largest 64-bit signed value, so adding 1 overflows. Unlike a failed
// store, this moves the offset past the lines, since reading them again would overflow again. The
// other file is still queued.
TEST_F(DaemonRunnerTest, AnOverflowingSumStoresTheOffsetAndQueuesNothing) {
    const fs::path big = projects_ / "-p-a/s.jsonl";
    WriteFile(big, AssistantLine(9223372036854775807, 0) + AssistantLine(1, 0));
    const fs::path fine = projects_ / "-p-b/s.jsonl";
    WriteFile(fine, AssistantLine(1, 0));
    stop_.request_stop();
    StartDaemon();
    run_.get();
    EXPECT_NE(stderr_->Text().find("[zentu] error processing " + big.string() + ": "), std::string::npos);
    const auto batches = Batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].Batch.RepoName, "b");
    EXPECT_EQ(Offset(big), static_cast<std::int64_t>(fs::file_size(big)));
}

// The bad line fails the whole pass: the valid line before it is not queued either, and the offset
// stays at 0.
TEST_F(DaemonRunnerTest, ABadLineKeepsTheOldOffsetAndIsReported) {
    const fs::path log = projects_ / "-p-a/s.jsonl";
    WriteFile(log, AssistantLine(1, 1) + R"({"message":"not an object"})" "\n");
    stop_.request_stop();
    StartDaemon();
    run_.get();
    EXPECT_NE(stderr_->Text().find("[zentu] error processing " + log.string() + ": "), std::string::npos);
    EXPECT_TRUE(Batches().empty());
    EXPECT_EQ(Offset(log), 0);
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Daemon
