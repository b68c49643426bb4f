#include "cli/daemon/DaemonRunner.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/daemon/CatchUp.hpp"
#include "cli/daemon/DaemonLock.hpp"
#include "cli/daemon/FilePass.hpp"
#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/config/ConfigManager.hpp"
#include "core/parsing/LogParser.hpp"
#include "core/queue/SyncQueue.hpp"
#include "core/sync/SyncService.hpp"
#include "core/watching/LogWatcher.hpp"
#include "platform/ErrorLine.hpp"
#include "platform/Memory.hpp"
#include "platform/TreeWalk.hpp"
#include "platform/http/HttpClient.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

using Platform::WriteErrorLine;

bool IsFolder(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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
        pass = ReadFilePass(filePath, queue.GetOffset(filePath), agent, parser, buffers);
    } catch (...) {
        pass.Error = Platform::CurrentErrorMessage();
    }
    StorePasses(std::span(&pass, 1), queue);
}

void DaemonRunner::BackfillExistingFiles(const std::optional<std::string>& agent,
                                         const Core::Parsing::LogParser& parser, Core::Queue::SyncQueue& queue) {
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
                return ReadFilePass(path, offset, agent, parser, buffers);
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
    Platform::ReturnFreedMemory();
}

void DaemonRunner::RunAsync(std::stop_token cancellation) {
    // Before any thread of the run allocates.
    Platform::UseOneHeap();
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
