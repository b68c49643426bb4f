#include "core/watching/LogWatcher.hpp"

#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "platform/ErrorLine.hpp"
#include "platform/Folders.hpp"
#include "platform/TreeWalk.hpp"
#include "platform/fsnotify/FileChangeNotifier.hpp"

namespace ZentuTelemetry::Core::Watching {
namespace {

// Enough for several files to be read at once; a pass mostly waits on the disk and the queue.
constexpr std::size_t PoolThreads = 4;
// The least time between two new starts of the watching after lost events.
constexpr std::chrono::seconds RewatchGap{10};

}  // namespace

struct LogWatcher::Pool {
    asio::thread_pool threads{PoolThreads};
    // Guarded by notifierLock_.
    asio::steady_timer rewatch{threads.get_executor()};
};

struct LogWatcher::PendingTimer {
    explicit PendingTimer(asio::thread_pool& pool) : timer(pool.get_executor()) {}
    asio::steady_timer timer;
    std::uint64_t generation = 0;
};

LogWatcher::LogWatcher()
    : LogWatcher([](const std::string& folder, Platform::FileChangeHandler onChange, Platform::WatchLostHandler onLost) {
          return Platform::CreateFileChangeNotifier(folder, FilePattern, std::move(onChange), std::move(onLost));
      }) {}

LogWatcher::LogWatcher(NotifierFactory makeNotifier) : makeNotifier_(std::move(makeNotifier)) {}

LogWatcher::~LogWatcher() { Dispose(); }

const std::string& LogWatcher::ProjectsDir() {
    static const std::string folder = ZentuPaths::Join(ZentuPaths::Join(ZentuPaths::HomeDir(), ".claude"), "projects");
    return folder;
}

void LogWatcher::Start(FileChangedCallback onFileChanged) {
    {
        std::lock_guard guard(lock_);
        if (started_ || stopped_) throw std::logic_error("a log watcher is started only once");
        started_ = true;
    }
    onFileChanged_ = std::move(onFileChanged);

    const std::string& folder = ProjectsDir();
    CreateFoldersOrThrow(folder, Platform::UsualFolder);

    pool_ = std::make_unique<Pool>();
    std::lock_guard guard(notifierLock_);
    notifier_ = makeNotifier_(
        folder, [this](const std::string& path) { OnChanged(path); },
        [this](const std::string& what) { OnWatchLost(what); });
    try {
        notifier_->Start();
    } catch (const Platform::WatchLimitError& error) {
        // A limit is a reason to poll, not to stop. The catch-up has just read every file, so the
        // files present need no report of their own.
        Platform::WriteErrorLine(fmt::format("[zentu] {}; watching by polling instead", error.what()));
        notifier_ = MakePollingNotifier();
        notifier_->Start();
    }
}

std::unique_ptr<Platform::FileChangeNotifier> LogWatcher::MakePollingNotifier() {
    return Platform::CreatePollingNotifier(ProjectsDir(), FilePattern, [this](const std::string& path) { OnChanged(path); });
}

void LogWatcher::OnWatchLost(const std::string& what) {
    // This runs on the lost notifier's own thread, which cannot stop itself: a pool thread replaces it.
    asio::post(pool_->threads, [this, what] { Rewatch(what); });
}

void LogWatcher::Rewatch(const std::string& what) {
    std::unique_lock guard(notifierLock_);
    if (notifierStopped_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextRewatch_) {
        // Events lost again right after a new start: a fault that keeps coming back costs at most
        // one walk over the tree per gap. What changes meanwhile is reported by that walk.
        pool_->rewatch.expires_at(nextRewatch_);
        pool_->rewatch.async_wait([this, what](const std::error_code& error) {
            if (!error) Rewatch(what);
        });
        return;
    }
    nextRewatch_ = now + RewatchGap;
    notifier_->Stop();
    // A lost event is passing (an overflow, a failed read): a new notifier of the same kind
    // watches on. Only a limit that it meets is a reason to poll.
    notifier_ = makeNotifier_(
        ProjectsDir(), [this](const std::string& path) { OnChanged(path); },
        [this](const std::string& lost) { OnWatchLost(lost); });
    std::string how = "watching the tree afresh";
    try {
        try {
            notifier_->Start();
        } catch (const Platform::WatchLimitError&) {
            how = "watching by polling from now on";
            notifier_ = MakePollingNotifier();
            notifier_->Start();
        }
    } catch (const std::system_error& error) {
        // The projects folder itself can no longer be watched; a throw here would end the daemon.
        Platform::WriteErrorLine(fmt::format("[zentu] {}", what));
        Platform::WriteErrorLine(fmt::format("[zentu] {}; log files are no longer watched", error.what()));
        return;
    }
    Platform::WriteErrorLine(fmt::format("[zentu] {}; {}, every log file read on from its stored offset", what, how));
    guard.unlock();
    // Which changes were lost is unknown: every log file is reported once, and its pass reads only
    // what lies beyond its stored offset. The new notifier watches already, so a change made
    // after this walk is reported as well.
    try {
        Platform::WalkTree(ProjectsDir(), "", FilePattern,
                           [this](const std::string& path, std::string_view) { OnChanged(path); });
    } catch (const std::system_error&) {
        // Listed by the notifier a moment ago; gone since, nothing is there to report.
    }
}

void LogWatcher::OnChanged(const std::string& path) {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    auto entry = pending_.find(path);
    if (entry == pending_.end()) entry = pending_.emplace(path, std::make_unique<PendingTimer>(pool_->threads)).first;
    PendingTimer* const pending = entry->second.get();
    // Re-arming cancels a wait that is still pending; a timer that has already expired cannot be
    // cancelled, so its fire step recognises itself as outdated by the generation.
    pending->generation = ++generation_;
    pending->timer.expires_after(QuietPeriod);
    pending->timer.async_wait([this, path, generation = pending->generation](const std::error_code& error) {
        if (!error) Fire(path, generation);
    });
}

void LogWatcher::Fire(const std::string& path, std::uint64_t generation) {
    {
        std::lock_guard guard(lock_);
        const auto pending = pending_.find(path);
        if (pending == pending_.end() || pending->second->generation != generation) return;
        pending_.erase(pending);
        if (stopped_) return;
        const auto [running, idle] = running_.try_emplace(path, false);
        if (!idle) {
            running->second = true;
            return;
        }
    }
    for (;;) {
        onFileChanged_(path);
        std::lock_guard guard(lock_);
        const auto running = running_.find(path);
        if (!stopped_ && running->second) {
            running->second = false;
            continue;
        }
        running_.erase(running);
        if (running_.empty()) idle_.notify_all();
        return;
    }
}

void LogWatcher::Stop() {
    // The notifier's thread may be inside OnChanged, which takes the lock: stop it without holding it.
    {
        std::lock_guard notifierGuard(notifierLock_);
        notifierStopped_ = true;
        if (pool_) pool_->rewatch.cancel();
        if (notifier_) notifier_->Stop();
    }
    std::unique_lock guard(lock_);
    stopped_ = true;
    pending_.clear();  // destroying a timer cancels its wait
    idle_.wait(guard, [this] { return running_.empty(); });
}

void LogWatcher::Dispose() {
    Stop();
    {
        std::lock_guard notifierGuard(notifierLock_);
        notifier_.reset();
    }
    // Cancelled waits still complete on the pool and refer to this watcher: let them finish.
    if (pool_) pool_->threads.join();
}

}  // namespace ZentuTelemetry::Core::Watching
