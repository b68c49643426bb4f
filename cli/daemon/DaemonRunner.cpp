#include "cli/daemon/DaemonRunner.hpp"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/daemon/CatchUp.hpp"
#include "cli/daemon/DaemonLock.hpp"
#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/config/ConfigManager.hpp"
#include "core/parsing/LogParser.hpp"
#include "core/parsing/ProjectPathResolver.hpp"
#include "core/queue/SyncQueue.hpp"
#include "core/sync/SyncService.hpp"
#include "core/watching/LogWatcher.hpp"
#include "platform/ErrorLine.hpp"
#include "platform/TreeWalk.hpp"
#include "platform/http/HttpClient.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

using Core::OverflowError;
using Models::SyncBatch;
using Models::TokenUsage;

using Platform::WriteErrorLine;

// What a pass's batch needs, kept as its records are read instead of a list of every record: the
// four sums, each checked against overflow in the records' order, and the first and the last
// time stamp.
class PassSums {
public:
    void Add(const TokenUsage& usage) {
        if (!first_) first_ = usage.Timestamp;
        last_ = usage.Timestamp;
        if (overflowing_ != nullptr) return;
        if (Sum(input_, usage.InputTokens, "InputTokens") && Sum(output_, usage.OutputTokens, "OutputTokens") &&
            Sum(cacheRead_, usage.CacheReadTokens, "CacheReadTokens")) {
            Sum(cacheWrite_, usage.CacheWriteTokens, "CacheWriteTokens");
        }
    }

    /// No record was added.
    bool Empty() const { return !first_.has_value(); }

    /// The batch of a pass that found usage; throws OverflowError for the first sum that left the
    /// signed 64-bit range.
    SyncBatch ToBatch(const std::optional<std::string>& agent, const std::string& filePath) const {
        if (overflowing_ != nullptr) {
            throw OverflowError(fmt::format("the sum of {} is beyond the signed 64-bit range", overflowing_));
        }
        return SyncBatch{agent,
                         input_,
                         output_,
                         cacheRead_,
                         cacheWrite_,
                         first_->ToTimeText(),
                         last_->ToTimeText(),
                         Core::Parsing::ProjectPathResolver::Resolve(filePath)};
    }

private:
    // Adds value to sum; false, naming the field, once a sum has left the range.
    bool Sum(std::int64_t& sum, std::int64_t value, const char* field) {
        if (!__builtin_add_overflow(sum, value, &sum)) return true;
        overflowing_ = field;
        return false;
    }

    std::int64_t input_ = 0, output_ = 0, cacheRead_ = 0, cacheWrite_ = 0;
    const char* overflowing_ = nullptr;
    std::optional<Models::DateTime> first_, last_;
};

bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One pass over a log file from its stored offset, read but not stored yet, so that the catch-up
// can read many at once and store them in listing order. A pass that found no usage leaves the
// stored offset as it was, unless the file was shorter than that offset and read from byte 0:
// the old offset then points into another content, and a later pass seeking to it once the file
// has grown past it would pass over everything written before it. An overflowing sum stores its
// offset alone too: those lines overflow again on every read, so they are passed over for good.
// Any other failure (a file that cannot be read, a bad line, and when storing a busy, full,
// read-only or failing database or a batch the table refuses) stores nothing, so the same lines
// are read again at the file's next change or the next start.
FilePass ReadPass(const std::string& filePath, std::int64_t offset, const std::optional<std::string>& agent,
                  const Core::Parsing::LogParser& parser, Core::Parsing::LogParser::Buffers& buffers) {
    FilePass pass{filePath, std::nullopt, std::nullopt};
    try {
        std::int64_t newOffset = offset;
        PassSums sums;
        const bool restarted = parser.Read(filePath, offset, newOffset, agent,
                                           [&sums](const TokenUsage& usage) { sums.Add(usage); }, buffers);
        if (sums.Empty() && !restarted) return pass;
        pass.Store = Core::Queue::OffsetAndBatch{filePath, newOffset, std::nullopt};
        if (sums.Empty()) return pass;
        try {
            pass.Store->Batch = sums.ToBatch(agent, filePath);
        } catch (const OverflowError& error) {
            pass.Error = error.what();
        }
    } catch (const std::exception& error) {
        pass.Store.reset();
        pass.Error = error.what();
    } catch (...) {
        pass.Store.reset();
        pass.Error = "unknown error";
    }
    return pass;
}

// The catch-up's reading threads, and the pool's threads after them, allocate from the one heap
// that ReclaimMemory hands back: a heap of their own per thread keeps some of its pages after
// its thread has ended, which the idle daemon would carry for good.
void ShareOneHeap() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

// Returns the memory that the catch-up's passes freed (large line buffers above all) to the system.
void ReclaimMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

const std::string& DaemonRunner::ProjectsDir() { return Core::Watching::LogWatcher::ProjectsDir(); }

void DaemonRunner::ProcessFile(const std::string& filePath, const std::optional<std::string>& agent,
                               const Core::Parsing::LogParser& parser, Core::Queue::SyncQueue& queue) {
    // The catch-up's pass, stored on its own.
    FilePass pass{filePath, std::nullopt, std::nullopt};
    try {
        // Buffers of its own: the pool's threads keep none while the daemon idles.
        Core::Parsing::LogParser::Buffers buffers;
        pass = ReadPass(filePath, queue.GetOffset(filePath), agent, parser, buffers);
    } catch (const std::exception& error) {
        pass.Error = error.what();
    } catch (...) {
        pass.Error = "unknown error";
    }
    StorePasses(std::span(&pass, 1), queue);
}

void DaemonRunner::BackfillExistingFiles(const std::optional<std::string>& agent,
                                         const Core::Parsing::LogParser& parser, Core::Queue::SyncQueue& queue) {
    ShareOneHeap();
    const std::string& root = ProjectsDir();
    if (!IsFolder(root)) return;

    // Handed to the passes as the walk yields them. When the projects folder cannot be listed, the
    // passes already handed out are still stored before the failure goes on.
    std::size_t count = 0;
    {
        CatchUp passes(
            [&](const std::string& path, std::int64_t offset) {
                // Each reading thread keeps its buffers until the catch-up ends it.
                thread_local Core::Parsing::LogParser::Buffers buffers;
                return ReadPass(path, offset, agent, parser, buffers);
            },
            queue);
        try {
            Platform::WalkTree(root, "", Core::Watching::LogWatcher::FilePattern,
                               [&](const std::string& path, std::string_view) {
                                   passes.Add(path);
                                   ++count;
                               });
        } catch (const std::system_error& error) {
            throw Core::FileError(error.what());
        }
        passes.Finish();
    }
    if (count > 0) WriteErrorLine(fmt::format("[zentu] backfilled {} existing log file(s)", count));
    ReclaimMemory();
}

void DaemonRunner::RunAsync(std::stop_token cancellation) {
    const Core::Config::ConfigManager configManager;
    const Core::Config::AppConfig config = configManager.LoadOrCreate();
    // Holds no resource; made first so that it outlives every pass.
    const Core::Parsing::LogParser parser;

    // Made in this order, so that on every way out they are released in reverse: upload loop,
    // HTTPS client, watcher (which waits for a running pass), lock, queue.
    Core::Queue::SyncQueue queue;
    // Taken once the queue's opening has made the data folder, and before anything is read: a
    // second daemon would read and upload every change again.
    const DaemonLock oneDaemon(Core::ZentuPaths::Join(Core::ZentuPaths::DataDir(), "daemon.lock"));
    Core::Watching::LogWatcher watcher;
    Platform::HttpClient httpClient;
    Core::Sync::SyncService syncService(configManager, queue, httpClient, ClientVersion);

    // Once per folder and start: the catch-up and the notifiers meet the same folders again.
    Platform::SetUnlistableFolderHandler([](const std::string& path, const std::string& why) {
        WriteErrorLine(fmt::format("[zentu] {}: cannot list folder: {}; its log files are passed over", path, why));
    });
    const std::optional<std::string> agent = config.Agent;
    BackfillExistingFiles(agent, parser, queue);
    watcher.Start([agent, &parser, &queue](const std::string& path) { ProcessFile(path, agent, parser, queue); });
    syncService.Start();
    WriteErrorLine("[zentu] daemon started");

    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, cancellation, [] { return false; });
    lock.unlock();

    syncService.StopAsync();
    WriteErrorLine("[zentu] daemon stopped");
}

}  // namespace ZentuTelemetry::Cli::Daemon
