#pragma once
// The local database queue.db: how far each log file has been read, and the usage batches that
// wait for upload with their retry schedule.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/SyncBatch.hpp"
#include "platform/sqlite/Connection.hpp"

namespace ZentuTelemetry::Core::Queue {

/// A queued batch with its row id; ascending ids are oldest first.
struct QueuedBatch {
    std::int64_t Id;
    Models::SyncBatch Batch;
};

/// One file's part of `SyncQueue::StoreGroup`: its new offset, and the batch read up to it unless
/// the pass's usage can never become one.
struct OffsetAndBatch {
    std::string FilePath;
    std::int64_t NewOffset = 0;
    std::optional<Models::SyncBatch> Batch;
};

/// Every operation runs on the caller's thread under the queue's one lock, so one queue may be
/// shared by threads; several processes may open the same file. Failures throw
/// `Platform::Sqlite::SqliteError` with SQLite's message; a write that meets another writer's
/// lock waits up to 30 seconds in steps of 150 ms before failing with SQLite's busy error.
class SyncQueue final {
public:
    /// Opens dbPath, or queue.db in `ZentuPaths::DataDir`, creating the missing folders (0700), the
    /// file (0600, which its side files take on), its tables and the repo_name column. Throws
    /// FileError when a folder cannot be made, SqliteError (its message led by the file's path) when
    /// the file cannot be opened, is no database or the schema fails. busy is how long a statement
    /// waits for another writer; only tests shorten it.
    explicit SyncQueue(std::optional<std::string> dbPath = std::nullopt, Platform::Sqlite::BusyPolicy busy = {});
    ~SyncQueue();
    SyncQueue(const SyncQueue&) = delete;
    SyncQueue& operator=(const SyncQueue&) = delete;

    /// The offset stored for filePath (compared byte for byte); 0 for a path never stored or a
    /// value that is not an integer.
    std::int64_t GetOffset(const std::string& filePath);

    /// Stores the offset of filePath, replacing any earlier one (it may go down).
    void SetOffset(const std::string& filePath, std::int64_t offset);

    /// Appends a batch that is due at once. A batch without `Agent` fails and writes nothing.
    void Enqueue(const Models::SyncBatch& batch);

    /// For each entry in order, its offset and then its batch (the offset alone when it has
    /// none), all in one transaction: every row or, on any failure, none. Each offset still goes
    /// with its batch, while many files share one sync.
    void StoreGroup(std::span<const OffsetAndBatch> group);

    /// At most max due batches, oldest first; the rows stay as they are.
    std::vector<QueuedBatch> Dequeue(std::int32_t max);

    /// Every batch, due or not, whose PeriodStart text is not smaller than since by text
    /// comparison, the largest PeriodStart first.
    std::vector<Models::SyncBatch> GetBatchesSince(const std::string& since);

    /// Deletes the rows of ids in one transaction: all of them or, on any failure, none.
    /// Unknown ids are no error.
    void MarkSent(std::span<const std::int64_t> ids);

    /// Counts one more failed upload of the row and makes it due again after 2, 4, 8, 16, 32,
    /// then 60 minutes. An unknown id changes nothing.
    void MarkFailed(std::int64_t id);

    /// Closes the connection; the queue is not used afterwards (operations then throw). Also
    /// done by the destructor.
    void Dispose();

private:
    void EnsureSchema();
    // Runs work between BEGIN IMMEDIATE and COMMIT, rolling back when anything fails.
    template <typename Work>
    void InTransaction(Work&& work);
    void UpsertOffset(const std::string& filePath, std::int64_t offset);
    void InsertBatch(const Models::SyncBatch& batch);

    std::mutex lock_;
    Platform::Sqlite::Connection connection_;
};

}  // namespace ZentuTelemetry::Core::Queue
