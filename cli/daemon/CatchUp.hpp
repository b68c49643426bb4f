#pragma once
// The catch-up's passes over the listed log files: read on a few threads, stored in the listing's
// order with many files to one transaction, so that the queue ends as one pass per file in that
// order would leave it, at a few syncs instead of one per file.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "cli/daemon/FilePass.hpp"
#include "core/queue/SyncQueue.hpp"
#include "platform/ThreadPool.hpp"

namespace ZentuTelemetry::Cli::Daemon {

/// Reads the passes of the files it is given on its own threads and stores them in the order given.
/// At most a bounded number of files are in flight, so memory stays flat however many there are.
class CatchUp {
public:
    /// Reads one file's pass from its stored offset; called on the reading threads, never throws.
    using PassReader = std::function<FilePass(const std::string& filePath, std::int64_t offset)>;

    CatchUp(PassReader read, Core::Queue::SyncQueue& queue);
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

    PassReader read_;
    Core::Queue::SyncQueue& queue_;
    // The passes in flight, in listing order: the front is the next to store.
    std::deque<std::future<FilePass>> inFlight_;
    // Made by the first Add and ended by Finish. Last, so that its threads end before what they use.
    std::optional<Platform::ThreadPool> readers_;
};

}  // namespace ZentuTelemetry::Cli::Daemon
