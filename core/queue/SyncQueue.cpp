#include "core/queue/SyncQueue.hpp"

#include <fcntl.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "platform/Folders.hpp"
#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Core::Queue {
namespace {

using Platform::Sqlite::Connection;
using Platform::Sqlite::SqliteError;
using Platform::Sqlite::Statement;

// The table texts are kept by SQLite as written here, alignment included: they are the file
// format that other versions of the program read.
constexpr const char* SchemaScript =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA cache_size   = -200;\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS file_offsets (\n"
    "    file_path  TEXT PRIMARY KEY,\n"
    "    byte_offset INTEGER NOT NULL\n"
    ");\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS pending_batches (\n"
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
    ");";

// Kept apart from the table text because CREATE TABLE IF NOT EXISTS leaves an existing table as it
// is, so a table without this column gains it only here. The column allows NULL, which is what
// rows already present get.
constexpr const char* AddRepoNameColumn = "ALTER TABLE pending_batches ADD COLUMN repo_name TEXT";

constexpr const char* SelectOffset = "SELECT byte_offset FROM file_offsets WHERE file_path = $p";

// `excluded` is the row the insert tried to add, so a second store for the same path overwrites
// the offset in place: 900 followed by 100 leaves 100.
constexpr const char* UpsertOffsetSql =
    "INSERT INTO file_offsets (file_path, byte_offset)\n"
    "VALUES ($p, $o)\n"
    "ON CONFLICT(file_path) DO UPDATE SET byte_offset = excluded.byte_offset;";

// Leaves out retry_count and next_retry_at, so their defaults apply: no failures yet, and due from
// the current second.
constexpr const char* InsertBatchSql =
    "INSERT INTO pending_batches\n"
    "    (agent, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, period_start, period_end, repo_name)\n"
    "VALUES ($agent, $i, $o, $cr, $cw, $ps, $pe, $rn);";

// Both sides of the due test are UTC text of the form "YYYY-MM-DD HH:MM:SS", so comparing text
// also compares time. SQLite takes a negative LIMIT as no limit, so a negative $max returns every
// due row.
constexpr const char* SelectDue =
    "SELECT id, agent, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, period_start, period_end, repo_name\n"
    "FROM pending_batches\n"
    "WHERE next_retry_at <= datetime('now')\n"
    "ORDER BY id ASC\n"
    "LIMIT $max;";

// The id is not selected, so the batch columns start at 0 here and at 1 in SelectDue. The
// comparison follows time only if $since is written in the same format as the stored period_start.
constexpr const char* SelectSince =
    "SELECT agent, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, period_start, period_end, repo_name\n"
    "FROM pending_batches\n"
    "WHERE period_start >= $since\n"
    "ORDER BY period_start DESC;";

constexpr const char* DeleteBatch = "DELETE FROM pending_batches WHERE id = $id";

// Right-hand sides in SET see the row as it was before the update, so both expressions use the old
// count. With retry_count 0 the count becomes 1 and the delay is 2^1 = 2 minutes; with 5 it would
// be 2^6 = 64, which MIN cuts to 60. POWER exists only in an SQLite built with its math functions.
constexpr const char* RescheduleBatch =
    "UPDATE pending_batches\n"
    "SET retry_count   = retry_count + 1,\n"
    "    next_retry_at = datetime('now', '+' || MIN(CAST(POWER(2, retry_count + 1) AS INTEGER), 60) || ' minutes')\n"
    "WHERE id = $id;";

// A new database file is made for the owner alone before SQLite opens it, since SQLite would make
// it 0644 less the mask and then gives its side files the database's bits. An existing file keeps
// whatever bits it has.
void CreateDatabaseFileIfMissing(const std::string& path) {
    // A failure (most often EEXIST: there is one, or another process made it this moment) is left
    // to SQLite's open, which names what is really wrong.
    const Platform::UniqueFd made(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Platform::OwnerOnlyFile));
}

std::string DatabasePath(const std::optional<std::string>& dbPath) {
    return dbPath ? *dbPath : ZentuPaths::Join(ZentuPaths::DataDir(), "queue.db");
}

Connection OpenDatabase(const std::optional<std::string>& dbPath, Platform::Sqlite::BusyPolicy busy) {
    const std::string path = DatabasePath(dbPath);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    CreateFoldersOrThrow(folder, Platform::OwnerOnlyFolder);
    CreateDatabaseFileIfMissing(path);
    return Connection(path, busy);
}

void BindOffset(Statement& statement, const std::string& filePath, std::int64_t offset) {
    statement.Bind("$p", std::string_view(filePath));
    statement.Bind("$o", offset);
}

// The parameter names must match those in InsertBatchSql.
void BindBatch(Statement& statement, const Models::SyncBatch& batch) {
    statement.Bind("$agent", batch.Agent);
    statement.Bind("$i", batch.InputTokens);
    statement.Bind("$o", batch.OutputTokens);
    statement.Bind("$cr", batch.CacheReadTokens);
    statement.Bind("$cw", batch.CacheWriteTokens);
    statement.Bind("$ps", std::string_view(batch.PeriodStart));
    statement.Bind("$pe", std::string_view(batch.PeriodEnd));
    statement.Bind("$rn", batch.RepoName);
}

// Reads the eight batch columns that start at column first.
Models::SyncBatch ReadBatch(const Statement& row, int first) {
    // Reads by position, not by name: the order here must stay that of the column lists in
    // SelectDue and SelectSince.
    return Models::SyncBatch{
        .Agent = row.ColumnOptionalText(first),
        .InputTokens = row.ColumnInt64(first + 1),
        .OutputTokens = row.ColumnInt64(first + 2),
        .CacheReadTokens = row.ColumnInt64(first + 3),
        .CacheWriteTokens = row.ColumnInt64(first + 4),
        .PeriodStart = row.ColumnText(first + 5),
        .PeriodEnd = row.ColumnText(first + 6),
        .RepoName = row.ColumnOptionalText(first + 7),
    };
}

}  // namespace

SyncQueue::SyncQueue(std::optional<std::string> dbPath, Platform::Sqlite::BusyPolicy busy)
    : connection_(OpenDatabase(dbPath, busy)) {
    try {
        EnsureSchema();
    } catch (const SqliteError& error) {
        // SQLite reads the file at the first statement, not when it opens it: a file that is no
        // database, or one that cannot be written, is found out here, by an error that names no file.
        throw SqliteError(error.Code(), fmt::format("{}: {}", DatabasePath(dbPath), error.what()));
    }
}

SyncQueue::~SyncQueue() { Dispose(); }

void SyncQueue::EnsureSchema() {
    // Runs on every open, not just the first: the WAL mode stays with the file, but the cache size
    // (negative means KiB, so about 200 KiB) holds for this connection alone.
    connection_.Execute(SchemaScript);
    // Fails with a duplicate column on every open after the first; any failure here is left alone.
    try {
        connection_.Execute(AddRepoNameColumn);
    } catch (const SqliteError&) {
    }
}

// The caller must hold lock_, and work must not call a public method: the mutex is not recursive.
// BEGIN stands outside the try block, since a transaction that never began needs no rollback.
template <typename Work>
void SyncQueue::InTransaction(Work&& work) {
    // IMMEDIATE takes the write lock at once, so a busy database is waited out here and not met
    // half-way through the work, where SQLite would not wait.
    connection_.Execute("BEGIN IMMEDIATE;");
    try {
        work();
        connection_.Execute("COMMIT;");
    } catch (...) {
        try {
            connection_.Execute("ROLLBACK;");
        } catch (const SqliteError&) {
            // SQLite may have rolled back by itself already; the first failure is the one to report.
        }
        // Rethrows what work or COMMIT threw, not a failure of the rollback.
        throw;
    }
}

// Takes no lock and opens no transaction, so it serves both SetOffset, where the statement commits
// by itself, and the transactional callers.
void SyncQueue::UpsertOffset(const std::string& filePath, std::int64_t offset) {
    Statement statement = connection_.Prepare(UpsertOffsetSql);
    BindOffset(statement, filePath, offset);
    statement.Run();
}

void SyncQueue::InsertBatch(const Models::SyncBatch& batch) {
    Statement statement = connection_.Prepare(InsertBatchSql);
    BindBatch(statement, batch);
    statement.Run();
}

std::int64_t SyncQueue::GetOffset(const std::string& filePath) {
    std::lock_guard guard(lock_);
    Statement statement = connection_.Prepare(SelectOffset);
    statement.Bind("$p", std::string_view(filePath));
    // An INTEGER column in SQLite can still hold text that does not convert to a number, hence the
    // type check besides the one for a missing row.
    if (!statement.Step() || !statement.IsInteger(0)) return 0;
    return statement.ColumnInt64(0);
}

void SyncQueue::SetOffset(const std::string& filePath, std::int64_t offset) {
    std::lock_guard guard(lock_);
    UpsertOffset(filePath, offset);
}

void SyncQueue::Enqueue(const Models::SyncBatch& batch) {
    std::lock_guard guard(lock_);
    InsertBatch(batch);
}

void SyncQueue::StoreGroup(std::span<const OffsetAndBatch> group) {
    std::lock_guard guard(lock_);
    InTransaction([&] {
        // Each statement prepared once for the whole group.
        Statement offsets = connection_.Prepare(UpsertOffsetSql);
        Statement batches = connection_.Prepare(InsertBatchSql);
        // Reset comes before the next round's Bind, because SQLite refuses to bind to a statement
        // that is still in progress. An empty group commits a transaction without changes.
        for (const OffsetAndBatch& entry : group) {
            BindOffset(offsets, entry.FilePath, entry.NewOffset);
            offsets.Run();
            offsets.Reset();
            if (!entry.Batch) continue;
            BindBatch(batches, *entry.Batch);
            batches.Run();
            batches.Reset();
        }
    });
}

// Nothing marks the returned rows as taken: a second call before MarkSent or MarkFailed returns
// the same batches again.
std::vector<QueuedBatch> SyncQueue::Dequeue(std::int32_t max) {
    std::lock_guard guard(lock_);
    Statement statement = connection_.Prepare(SelectDue);
    statement.Bind("$max", std::int64_t{max});
    std::vector<QueuedBatch> due;
    while (statement.Step()) {
        due.push_back(QueuedBatch{.Id = statement.ColumnInt64(0), .Batch = ReadBatch(statement, 1)});
    }
    return due;
}

std::vector<Models::SyncBatch> SyncQueue::GetBatchesSince(const std::string& since) {
    std::lock_guard guard(lock_);
    Statement statement = connection_.Prepare(SelectSince);
    statement.Bind("$since", std::string_view(since));
    std::vector<Models::SyncBatch> batches;
    while (statement.Step()) batches.push_back(ReadBatch(statement, 0));
    return batches;
}

void SyncQueue::MarkSent(std::span<const std::int64_t> ids) {
    std::lock_guard guard(lock_);
    InTransaction([&] {
        Statement statement = connection_.Prepare(DeleteBatch);
        for (const std::int64_t id : ids) {
            statement.Bind("$id", id);
            statement.Run();
            statement.Reset();
        }
    });
}

// The row keeps its id, so once due again it comes ahead of batches queued after it.
void SyncQueue::MarkFailed(std::int64_t id) {
    std::lock_guard guard(lock_);
    Statement statement = connection_.Prepare(RescheduleBatch);
    statement.Bind("$id", id);
    statement.Run();
}

// Taking the lock lets an operation under way on another thread finish before the connection
// closes. After an explicit call the destructor closes a second time.
void SyncQueue::Dispose() {
    std::lock_guard guard(lock_);
    connection_.Close();
}

}  // namespace ZentuTelemetry::Core::Queue
