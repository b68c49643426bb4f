#pragma once
// The catch-up's passes over the listed log files: read on a few threads, stored in the listing's
// order with many files to one transaction, so that the queue ends as one pass per file in that
// order would leave it, at a few syncs instead of one per file.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <span>
#include <string>

#include "core/queue/SyncQueue.hpp"
#include "platform/ThreadPool.hpp"

namespace ZentuTelemetry::Cli::Daemon {

/// What one pass over a log file came to, before anything of it is stored.
struct FilePass {
    std::string FilePath;
    /// The offset and batch to store (the offset alone for an overflowing sum, or for a file read
    /// from byte 0 that held no usage); none when the pass found no usage or failed, so that the
    /// stored offset stays where it was.
    std::optional<Core::Queue::OffsetAndBatch> Store;
    /// The message of the pass's "[zentu] error processing" line, if it has one.
    std::optional<std::string> Error;
};

/// Stores the passes in their order, all in one transaction. When that fails, each pass is stored
/// on its own, so that one pass the queue refuses costs no other pass its data, and none is
/// stored twice. Then writes the error line of each pass that has one. Never throws.
void StorePasses(std::span<FilePass> passes, Core::Queue::SyncQueue& queue);

/// Reads the passes of the files it is given on its own threads and stores them in the order given.
/// At most a bounded number of files are in flight, so memory stays flat however many there are.
class CatchUp {
public:
    /// Reads one file's pass from its stored offset; called on the reading threads, never throws.
    using ReadPass = std::function<FilePass(const std::string& filePath, std::int64_t offset)>;

    CatchUp(ReadPass read, Core::Queue::SyncQueue& queue);
    /// Finishes when Finish was not called (the listing failed): what was read is still stored.
    ~CatchUp();
    CatchUp(const CatchUp&) = delete;
    CatchUp& operator=(const CatchUp&) = delete;

    /// Queues a file's pass after the ones queued before. May wait for room, storing meanwhile.
    /// Its stored offset is read here: on the thread that stores, it never waits for a group's
    /// sync, as the reading threads would.
    void Add(std::string filePath);

    /// Waits for every pass, stores what is left and ends the threads.
    void Finish();

private:
    FilePass ReadOne(const std::string& filePath, std::int64_t offset,
                     const std::optional<std::string>& offsetError) const;
    // Stores the passes at the front, up to a group of them, each once it has been read.
    void StoreFront();

    ReadPass read_;
    Core::Queue::SyncQueue& queue_;
    // The passes in flight, in listing order: the front is the next to store.
    std::deque<std::future<FilePass>> inFlight_;
    // Made by the first Add and ended by Finish. Last, so that its threads end before what they use.
    std::optional<Platform::ThreadPool> readers_;
};

}  // namespace ZentuTelemetry::Cli::Daemon
