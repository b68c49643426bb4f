#include "cli/daemon/DaemonRunner.hpp"

#include <dirent.h>
#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>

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
#include "platform/http/HttpClient.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

using Core::OverflowError;
using Models::SyncBatch;
using Models::TokenUsage;

using Platform::WriteErrorLine;

std::int64_t CheckedAdd(std::int64_t sum, std::int64_t value, std::string_view field) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(sum, value, &result)) {
        throw OverflowError(fmt::format("the sum of {} is beyond the signed 64-bit range", field));
    }
    return result;
}

SyncBatch SumUp(const std::vector<TokenUsage>& usages, const std::optional<std::string>& agent,
                const std::string& filePath) {
    std::int64_t input = 0, output = 0, cacheRead = 0, cacheWrite = 0;
    for (const TokenUsage& usage : usages) {
        input = CheckedAdd(input, usage.InputTokens, "InputTokens");
        output = CheckedAdd(output, usage.OutputTokens, "OutputTokens");
        cacheRead = CheckedAdd(cacheRead, usage.CacheReadTokens, "CacheReadTokens");
        cacheWrite = CheckedAdd(cacheWrite, usage.CacheWriteTokens, "CacheWriteTokens");
    }
    return SyncBatch{agent,
                     input,
                     output,
                     cacheRead,
                     cacheWrite,
                     usages.front().Timestamp.ToTimeText(),
                     usages.back().Timestamp.ToTimeText(),
                     Core::Parsing::ProjectPathResolver::Resolve(filePath)};
}

bool IsLogFileName(std::string_view name) { return name.ends_with(".jsonl"); }

bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether a listed entry is a folder to descend into, without following links to folders, which
// could lead back up the tree.
bool IsRealFolder(const std::string& path, unsigned char type) {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder's entries as the listing yields them; throws FileError when it cannot be listed.
template <typename OnEntry>
void ListFolder(const std::string& folder, OnEntry&& onEntry) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) throw Core::FileError(fmt::format("{}: cannot list folder: {}", folder, std::strerror(errno)));
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) throw Core::FileError(fmt::format("{}: cannot list folder: {}", folder, std::strerror(errno)));
            return;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        onEntry(name, entry->d_type);
    }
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
    try {
        const std::int64_t offset = queue.GetOffset(filePath);
        std::int64_t newOffset = offset;
        const std::vector<TokenUsage> usages = parser.Parse(filePath, offset, newOffset, agent);
        if (usages.empty()) return;

        const SyncBatch batch = [&] {
            try {
                return SumUp(usages, agent, filePath);
            } catch (const OverflowError&) {
                // These lines overflow again on every read, so they are passed over for good.
                // Should storing the offset fail too, that error is reported instead and the
                // lines are read again.
                queue.SetOffset(filePath, newOffset);
                throw;
            }
        }();
        // Offset and batch go together, or neither does: any failure here (a busy, full,
        // read-only or failing database, a batch the table refuses) leaves the old offset, so
        // the same lines are read again at the file's next change or the next start.
        queue.StoreOffsetAndEnqueue(filePath, newOffset, batch);
    } catch (const std::exception& error) {
        WriteErrorLine(fmt::format("[zentu] error processing {}: {}", filePath, error.what()));
    } catch (...) {
        WriteErrorLine(fmt::format("[zentu] error processing {}: unknown error", filePath));
    }
}

void DaemonRunner::BackfillExistingFiles(const std::optional<std::string>& agent,
                                         const Core::Parsing::LogParser& parser, Core::Queue::SyncQueue& queue) {
    const std::string& root = ProjectsDir();
    if (!IsFolder(root)) return;

    // Breadth first, each folder's own files before those of its subfolders, processed as the
    // listing yields them.
    std::size_t count = 0;
    std::deque<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        ListFolder(folder, [&](std::string_view name, unsigned char type) {
            const std::string path = Core::ZentuPaths::Join(folder, name);
            if (IsRealFolder(path, type)) {
                folders.push_back(path);
            } else if (IsLogFileName(name)) {
                ProcessFile(path, agent, parser, queue);
                ++count;
            }
        });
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
