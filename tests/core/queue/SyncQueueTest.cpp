/*
 * Checks a persistent queue of token-usage batches and per-file read offsets against real SQLite
 * files under a temporary home folder. Tests drive the queue through its own calls, then look at
 * the result either through the queue's reads or through a second connection, which sees only what
 * has been committed. Ids start at 1 in a fresh database, so tests name rows by the order in which
 * they were enqueued. Later tests cover rollback, use after disposal, several threads on one queue
 * and a write lock held by another process.
 */
#include "core/queue/SyncQueue.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/Errors.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Queue {
namespace {

using namespace std::chrono_literals;
using Models::SyncBatch;
using Platform::Sqlite::Connection;
using Platform::Sqlite::SqliteError;

// The input count doubles as a tag that tells batches apart. The period end is fixed even when a
// test passes a later start.
SyncBatch Batch(std::int64_t input, std::string periodStart = "2025-01-02T03:04:05.0000000Z",
                std::optional<std::string> repoName = std::nullopt) {
    return SyncBatch{.Agent = "claude-code",
                     .InputTokens = input,
                     .OutputTokens = 2,
                     .CacheReadTokens = 3,
                     .CacheWriteTokens = 4,
                     .PeriodStart = periodStart,
                     .PeriodEnd = "2025-01-02T03:09:00.0000000Z",
                     .RepoName = std::move(repoName)};
}

// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
std::vector<std::int64_t> Ids(const std::vector<QueuedBatch>& due) {
    std::vector<std::int64_t> ids;
    for (const auto& item : due) ids.push_back(item.Id);
    return ids;
}

class SyncQueueTest : public Testing::TempHomeTest {
protected:
    // Has to equal the path the queue picks when it is built without one; the helpers below open
    // this file directly.
    std::string DefaultDbPath() const { return (Home() / ".local/share/zentu/queue.db").string(); }

    // A second connection to the same file, for looking behind the queue's back.
    std::int64_t QueryInt(const std::string& sql) const {
        // Opened anew for each query, so uncommitted work on the queue's connection stays
        // invisible here.
        Connection connection(DefaultDbPath());
        auto statement = connection.Prepare(sql);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The SQL is printed to identify the failing query.
        EXPECT_TRUE(statement.Step()) << sql;
        return statement.ColumnInt64(0);
    }
    std::string QueryText(const std::string& sql) const {
        Connection connection(DefaultDbPath());
        auto statement = connection.Prepare(sql);
        EXPECT_TRUE(statement.Step()) << sql;
        return statement.ColumnText(0);
    }
    // The temporary connection closes at the end of the statement, so it holds no lock when the
    // queue works next. The text may hold several statements.
    void Execute(const std::string& sql) const { Connection(DefaultDbPath()).Execute(sql); }
};

TEST_F(SyncQueueTest, OpeningCreatesFoldersTablesAndColumnAndReopeningChangesNothing) {
    // SQLite keeps the text of a CREATE TABLE from the table name onward as it was written, so
    // spaces and line breaks count in this comparison.
    const std::string offsetsTable =
        "CREATE TABLE file_offsets (\n"
        "    file_path  TEXT PRIMARY KEY,\n"
        "    byte_offset INTEGER NOT NULL\n"
        ")";
    // SQLite inserts the added column before the closing parenthesis of the stored text.
    const std::string batchesTable =
        "CREATE TABLE pending_batches (\n"
        "    id                  INTEGER PRIMARY KEY AUTOINCREMENT,\n"
        "    agent               TEXT    NOT NULL,\n"
        "    input_tokens        INTEGER NOT NULL DEFAULT 0,\n"
        "    output_tokens       INTEGER NOT NULL DEFAULT 0,\n"
        "    cache_read_tokens   INTEGER NOT NULL DEFAULT 0,\n"
        "    cache_write_tokens  INTEGER NOT NULL DEFAULT 0,\n"
        "    period_start        TEXT    NOT NULL,\n"
        "    period_end          TEXT    NOT NULL,\n"
        "    retry_count         INTEGER NOT NULL DEFAULT 0,\n"
        "    next_retry_at       TEXT    NOT NULL DEFAULT (datetime('now'))\n"
        ", repo_name TEXT)";
    // The first pass creates the database, the second opens the existing one. Running the same
    // checks twice shows that reopening neither adds the column again nor alters the schema.
    for (int open = 0; open < 2; ++open) {
        SyncQueue queue;
        queue.Dispose();
        EXPECT_EQ(QueryText("SELECT sql FROM sqlite_master WHERE name = 'file_offsets'"), offsetsTable);
        EXPECT_EQ(QueryText("SELECT sql FROM sqlite_master WHERE name = 'pending_batches'"), batchesTable);
        // The two tables, the text key's index and AUTOINCREMENT's own table, nothing more.
        EXPECT_EQ(QueryInt("SELECT count(*) FROM sqlite_master"), 4);
        // WAL mode is stored in the database file itself, so a connection other than the queue's
        // can report it.
        EXPECT_EQ(QueryText("PRAGMA journal_mode"), "wal");
    }
}

TEST_F(SyncQueueTest, DatabaseWithoutRepoNameGainsItAndOldRowsReadBackWithout) {
    // The file is created here before any queue exists, and SQLite creates a missing file but not
    // its folders.
    std::filesystem::create_directories(Home() / ".local/share/zentu");
    Execute(
        "CREATE TABLE pending_batches (id INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT NOT NULL,"
        " input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,"
        " cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_write_tokens INTEGER NOT NULL DEFAULT 0,"
        " period_start TEXT NOT NULL, period_end TEXT NOT NULL, retry_count INTEGER NOT NULL DEFAULT 0,"
        " next_retry_at TEXT NOT NULL DEFAULT (datetime('now')));"
        "INSERT INTO pending_batches (agent, input_tokens, period_start, period_end) VALUES ('old', 7, 'a', 'b');");

    SyncQueue queue;
    // The old row already has id 1, so this one gets id 2 and comes second below.
    queue.Enqueue(Batch(8, "c", "repo"));
    const auto due = queue.Dequeue(10);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].Batch.Agent, "old");
    EXPECT_EQ(due[0].Batch.InputTokens, 7);
    EXPECT_EQ(due[0].Batch.RepoName, std::nullopt);
    EXPECT_EQ(due[1].Batch.RepoName, "repo");
}

TEST_F(SyncQueueTest, OpeningFailsWhenTheFolderCannotBeMade) {
    // A regular file stands where the parent folder would go. The expected error is FileError, not
    // SqliteError, so the failure has to come from making the folder.
    Testing::WriteFile(Home() / "blocker", "a file where a folder should be");
    EXPECT_THROW(SyncQueue((Home() / "blocker" / "queue.db").string()), FileError);
}

TEST_F(SyncQueueTest, AFileThatIsNoDatabaseGivesAnErrorNamingIt) {
    const std::string given = (Home() / "elsewhere" / "queue.db").string();
    // Runs once with an explicit path and once with none, so the message must name the resolved
    // default path too.
    for (const std::optional<std::string>& dbPath : {std::optional<std::string>(given), std::optional<std::string>()}) {
        const std::string path = dbPath.value_or(DefaultDbPath());
        SCOPED_TRACE(path);
        Testing::WriteFile(path, "offsets: none yet\n");
        try {
            SyncQueue queue(dbPath);
            // Records the failure without leaving the test, so the second path is still tried.
            ADD_FAILURE() << "opened";
        } catch (const SqliteError& error) {
            // SQLite does not check the header when a file is opened, only when a statement first
            // reads it. The constructor therefore has to touch the content for this to surface
            // here.
            EXPECT_EQ(error.Code(), SQLITE_NOTADB);
            EXPECT_EQ(error.what(), path + ": file is not a database");
        }
    }
}

TEST_F(SyncQueueTest, OffsetsAreKeyedByTheExactPathAndReplaced) {
    SyncQueue queue;
    // A path that was never stored reads as 0, the same as a file not yet read.
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 0);
    queue.SetOffset("/logs/a.jsonl", 10);
    // The smaller value wins because it came last: 10 becomes 4, so offsets may move backwards.
    queue.SetOffset("/logs/a.jsonl", 4);
    queue.SetOffset("/logs/A.jsonl", std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 4);
    EXPECT_EQ(queue.GetOffset("/logs/A.jsonl"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(QueryInt("SELECT count(*) FROM file_offsets WHERE file_path = '/logs/a.jsonl'"), 1);

    // A value that is not an integer reads as 0.
    Execute("UPDATE file_offsets SET byte_offset = 'ten' WHERE file_path = '/logs/a.jsonl'");
    // The column's INTEGER type is only an affinity in SQLite, so text that does not convert is
    // stored as it is and the row still exists.
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 0);
}

TEST_F(SyncQueueTest, BatchesReadBackWithEveryField) {
    SyncQueue queue;
    // Extreme, zero and negative counts must survive unchanged. The period texts carry an offset
    // or no zone at all, so any parsing or conversion to UTC on the way would show up.
    SyncBatch large{.Agent = "agent \"x\"",
                    .InputTokens = std::numeric_limits<std::int64_t>::max(),
                    .OutputTokens = std::numeric_limits<std::int64_t>::min(),
                    .CacheReadTokens = 0,
                    .CacheWriteTokens = -1,
                    .PeriodStart = "2025-01-02T03:04:05.1234567+02:00",
                    .PeriodEnd = "2025-01-02T03:04:06.0000000",
                    .RepoName = "my-repo"};
    queue.Enqueue(large);
    queue.Enqueue(Batch(1));

    // Just enqueued is due at once.
    const auto due = queue.Dequeue(50);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_LT(due[0].Id, due[1].Id);
    const SyncBatch& got = due[0].Batch;
    EXPECT_EQ(got.Agent, large.Agent);
    EXPECT_EQ(got.InputTokens, large.InputTokens);
    EXPECT_EQ(got.OutputTokens, large.OutputTokens);
    EXPECT_EQ(got.CacheReadTokens, 0);
    EXPECT_EQ(got.CacheWriteTokens, -1);
    EXPECT_EQ(got.PeriodStart, large.PeriodStart);
    EXPECT_EQ(got.PeriodEnd, large.PeriodEnd);
    EXPECT_EQ(got.RepoName, "my-repo");
    EXPECT_EQ(due[1].Batch.RepoName, std::nullopt);
    // An absent repo name is stored as SQL NULL, not as an empty string; only the second batch
    // lacks one.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM pending_batches WHERE repo_name IS NULL"), 1);
}

TEST_F(SyncQueueTest, BatchWithoutAgentFailsAndWritesNothing) {
    SyncQueue queue;
    SyncBatch batch = Batch(1);
    // The missing agent reaches the database as NULL and is refused by the column's NOT NULL rule.
    batch.Agent = std::nullopt;
    EXPECT_THROW(queue.Enqueue(batch), SqliteError);
    EXPECT_TRUE(queue.Dequeue(10).empty());
}

TEST_F(SyncQueueTest, DequeueGivesTheOldestDueRowsUpToMax) {
    SyncQueue queue;
    for (int i = 1; i <= 5; ++i) queue.Enqueue(Batch(i));
    queue.MarkFailed(1);  // the oldest, no longer due

    EXPECT_EQ(Ids(queue.Dequeue(2)), (std::vector<std::int64_t>{2, 3}));
    // The same rows come back because dequeuing neither removes nor reserves them. They leave
    // through MarkSent, or step back for a while through MarkFailed.
    EXPECT_EQ(Ids(queue.Dequeue(2)), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(Ids(queue.Dequeue(50)), (std::vector<std::int64_t>{2, 3, 4, 5}));
    // A maximum of zero means no rows, not no limit.
    EXPECT_TRUE(queue.Dequeue(0).empty());
}

TEST_F(SyncQueueTest, EachFailureDoublesTheWaitUpToAnHour) {
    SyncQueue queue;
    queue.Enqueue(Batch(1));
    // The wait is 2 to the power of the failure count, in minutes, capped at 60: the fifth failure
    // gives 32, and the sixth would give 64 but is held to 60.
    const std::int64_t expectedMinutes[] = {2, 4, 8, 16, 32, 60, 60, 60};
    for (std::size_t failures = 1; failures <= std::size(expectedMinutes); ++failures) {
        queue.MarkFailed(1);
        EXPECT_EQ(QueryInt("SELECT retry_count FROM pending_batches"), static_cast<std::int64_t>(failures));
        // next_retry_at is cut to the whole second, so the wait rounds to the whole minute.
        EXPECT_EQ(QueryInt("SELECT CAST(round((julianday(next_retry_at) - julianday('now')) * 1440) AS INTEGER)"
                           " FROM pending_batches"),
                  expectedMinutes[failures - 1])
            << "after failure " << failures;
        // Nineteen characters is the form "YYYY-MM-DD HH:MM:SS", the same as the column's
        // datetime('now') default, so failed and fresh rows hold texts that sort together.
        EXPECT_EQ(QueryInt("SELECT length(next_retry_at) FROM pending_batches"), 19);
    }
    EXPECT_TRUE(queue.Dequeue(10).empty());
    queue.MarkFailed(99);  // no such row: no error
}

TEST_F(SyncQueueTest, MarkSentDeletesAllOrNothing) {
    SyncQueue queue;
    for (int i = 1; i <= 5; ++i) queue.Enqueue(Batch(i));

    const std::vector<std::int64_t> none;
    queue.MarkSent(none);
    // Id 42 does not exist. It is passed over without an error and the other two are still
    // deleted.
    const std::vector<std::int64_t> some{3, 5, 42};
    queue.MarkSent(some);
    EXPECT_EQ(Ids(queue.Dequeue(10)), (std::vector<std::int64_t>{1, 2, 4}));

    // The second delete fails: the first one is undone.
    Execute("CREATE TRIGGER refuse BEFORE DELETE ON pending_batches WHEN old.id = 4"
            " BEGIN SELECT RAISE(ABORT, 'row 4 refused'); END;");
    // Row 1 must come before row 4, so that a delete has already succeeded when the trigger fires.
    // RAISE(ABORT) undoes just its own statement, so row 1 returns only if the whole transaction
    // is rolled back.
    const std::vector<std::int64_t> failing{1, 4};
    try {
        queue.MarkSent(failing);
        FAIL() << "deleted through the trigger";
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "row 4 refused");
    }
    EXPECT_EQ(Ids(queue.Dequeue(10)), (std::vector<std::int64_t>{1, 2, 4}));
    // And the connection is out of the transaction: the next operation works.
    queue.SetOffset("/x", 1);
    // Read through the second connection, so the value shows up only if the write was really
    // committed and not left inside an open transaction.
    EXPECT_EQ(QueryInt("SELECT byte_offset FROM file_offsets"), 1);
}

TEST_F(SyncQueueTest, AGroupOfOneStoresBothOrNeither) {
    SyncQueue queue;
    // Wraps one entry in a span; the entry lives on the stack until StoreGroup returns.
    const auto store = [&queue](std::int64_t offset, const SyncBatch& batch) {
        const OffsetAndBatch entry{"/logs/a.jsonl", offset, batch};
        queue.StoreGroup(std::span(&entry, 1));
    };
    store(120, Batch(9, "p", "repo"));
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 120);
    ASSERT_EQ(queue.Dequeue(10).size(), 1u);

    SyncBatch noAgent = Batch(10);
    noAgent.Agent = std::nullopt;
    try {
        store(300, noAgent);
        FAIL() << "queued a batch without agent";
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "NOT NULL constraint failed: pending_batches.agent");
    }
    // Still 120, not 300: the offset written with the refused batch was rolled back, so the lines
    // behind that batch do not count as read.
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 120);
    EXPECT_EQ(queue.Dequeue(10).size(), 1u);

    // What the caller then does: the offset alone.
    queue.SetOffset("/logs/a.jsonl", 300);
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 300);
}

TEST_F(SyncQueueTest, BatchesSinceCompareTheTextDueOrNot) {
    SyncQueue queue;
    queue.Enqueue(Batch(1, "2025-03-01T10:00:00.0000000Z"));
    queue.Enqueue(Batch(2, "2025-03-09T10:00:00.0000000Z"));
    queue.Enqueue(Batch(3, "2025-02-28T23:59:59.9999999Z"));
    // An instant after the bound, but its text is smaller.
    queue.Enqueue(Batch(4, "2025-02-28T23:00:00.0000000-05:00"));
    queue.Enqueue(Batch(5, "2025-03-05T10:00:00.0000000+01:00"));
    // Pushes batch 2 into the future for Dequeue; it must still be listed below.
    queue.MarkFailed(2);

    std::vector<std::int64_t> inputs;
    for (const auto& batch : queue.GetBatchesSince("2025-03-01T00:00:00.0000000Z")) inputs.push_back(batch.InputTokens);
    // Latest period start first, not in order of insertion. Batch 3 is before the bound. Batch 4
    // is 04:00 UTC on 1 March, yet its text starts with "2025-02" and so sorts below it.
    EXPECT_EQ(inputs, (std::vector<std::int64_t>{2, 5, 1}));
}

TEST_F(SyncQueueTest, OperationsAfterDisposeFail) {
    SyncQueue queue;
    queue.Dispose();
    EXPECT_THROW(queue.GetOffset("/x"), SqliteError);
    EXPECT_THROW(queue.Dequeue(1), SqliteError);
    // A second Dispose must do nothing, and the destructor still runs after it.
    queue.Dispose();
}

TEST_F(SyncQueueTest, ThreadsShareOneQueue) {
    SyncQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop changes it while threads are
        // running.
        threads.emplace_back([&queue, t] {
            const std::string path = "/logs/" + std::to_string(t);
            for (int i = 1; i <= 25; ++i) {
                const OffsetAndBatch entry{path, i, Batch(i)};
                queue.StoreGroup(std::span(&entry, 1));
                // Results are ignored; the reads are there to interleave with other threads'
                // writes. An exception in a thread would end the whole test program.
                queue.Dequeue(50);
                queue.GetOffset(path);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads store 25 batches each, giving 100 rows. Each path keeps just its last offset,
    // 25, and four of those also sum to 100.
    EXPECT_EQ(QueryInt("SELECT count(*) FROM pending_batches"), 100);
    EXPECT_EQ(QueryInt("SELECT sum(byte_offset) FROM file_offsets"), 100);
}

TEST_F(SyncQueueTest, WriteWaitsForAnotherProcessesLockAndThenSucceeds) {
    // Opened before the fork, so the folder and tables exist when the child connects.
    SyncQueue queue;
    // The child reports through "ready" that it holds the lock; the parent tells it through
    // "release" to let go. Index 0 is the reading end, index 1 the writing end.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Failed test assertions in the child would not reach the parent, so it reports by exit
    // status, which stays 1 unless every step succeeds.
    if (child == 0) {
        // The other process: hold the write lock until told to let go.
        int status = 1;
        try {
            Connection connection(DefaultDbPath());
            // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first
            // write.
            connection.Execute("BEGIN IMMEDIATE;");
            char byte = 'r';
            if (write(ready[1], &byte, 1) == 1 && read(release[0], &byte, 1) == 1) {
                connection.Execute("COMMIT;");
                status = 0;
            }
        } catch (...) {
        }
        // Ends the child without running destructors, so its inherited copy of the queue is not
        // closed there and the test runner does not continue in two processes.
        _exit(status);
    }
    char byte = 0;
    // Blocks until the child holds the lock; otherwise the enqueue could slip in first and prove
    // nothing.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    // A separate thread is needed because this one will be blocked inside Enqueue when the lock
    // has to be released.
    std::thread releaser([&] {
        std::this_thread::sleep_for(600ms);
        char go = 'g';
        EXPECT_EQ(write(release[1], &go, 1), 1);
    });
    const auto started = std::chrono::steady_clock::now();
    queue.Enqueue(Batch(1));
    const auto waited = std::chrono::steady_clock::now() - started;
    releaser.join();

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The bound is below the 600 ms sleep because the clock starts slightly after the releasing
    // thread does. A write that did not wait would finish far sooner.
    EXPECT_GE(waited, 500ms);
    EXPECT_EQ(queue.Dequeue(10).size(), 1u);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Queue
