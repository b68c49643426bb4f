#pragma once
// Reports each Claude Code log file below the projects folder that was created or written to,
// once it has been quiet for a while, and decides when those reports may run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/fsnotify/FileChangeNotifier.hpp"

namespace ZentuTelemetry::Core::Watching {

class LogWatcher {
public:
    /// Takes the full path of a log file. Must not throw, and must not stop or dispose the watcher.
    using FileChangedCallback = std::function<void(const std::string& path)>;

    /// How long a file must be quiet before it is reported.
    static constexpr std::chrono::milliseconds QuietPeriod{500};
    /// The names of the files that are watched, matched case-sensitively.
    static constexpr const char* FilePattern = "*.jsonl";

    /// Makes the notifier that watches `folder` for `FilePattern`, passing changed files to
    /// `onChange` and a loss of events to `onLost`.
    using NotifierFactory = std::function<std::unique_ptr<Platform::FileChangeNotifier>(
        const std::string& folder, Platform::FileChangeHandler onChange, Platform::WatchLostHandler onLost)>;

    /// Watches nothing and touches no folder yet; will watch with the platform's notifier.
    LogWatcher();
    /// The same, watching with the notifiers that `makeNotifier` makes (the polling one stays the
    /// fallback either way).
    explicit LogWatcher(NotifierFactory makeNotifier);
    LogWatcher(const LogWatcher&) = delete;
    LogWatcher& operator=(const LogWatcher&) = delete;
    /// `Dispose`.
    ~LogWatcher();

    /// The home folder joined with ".claude" and "projects"; ".claude/projects", relative to the
    /// working folder, when the home folder is empty. Found once per process. The catch-up over the
    /// existing logs lists this same text, since offsets are keyed by the paths formed from it.
    static const std::string& ProjectsDir();

    /// Creates `ProjectsDir` with its missing parents and watches it and all folders below it.
    /// From then on every `*.jsonl` file that is created or written to is passed to `onFileChanged`
    /// on a pool thread, `QuietPeriod` after its last change; calls for different files may run at
    /// the same time, never two for one file. Throws `FileError` when the folder cannot be made and
    /// `std::system_error` when it cannot be watched; no call follows then. Called once.
    /// Watching never ends in silence: when a system limit on watches is reached at the start,
    /// the watcher says so in one "[zentu] " line and polls the tree instead. When the notifier
    /// loses events later (overflow, a failed wait or read, the limit reached for a new folder), it
    /// says so in one line, watches the tree with a new notifier of the same kind (polling only
    /// when that meets a limit), and reports every log file once, so that each is read on from its
    /// stored offset. Events lost again within 10 s of a new start wait for the end of those 10 s.
    void Start(FileChangedCallback onFileChanged);

    /// Stops watching and drops every waiting report; returns when no call runs, and no call starts
    /// after it has begun. Allowed before `Start` and more than once.
    void Stop();

    /// `Stop`, then releases the notifier and the pool threads. Allowed more than once.
    void Dispose();

private:
    struct PendingTimer;  // one path's one-shot timer and the number of its latest arming
    struct Pool;          // the threads that run timers and calls

    void OnChanged(const std::string& path);
    void Fire(const std::string& path, std::uint64_t generation);
    void OnWatchLost(const std::string& what);
    void Rewatch(const std::string& what);
    std::unique_ptr<Platform::FileChangeNotifier> MakePollingNotifier();

    const NotifierFactory makeNotifier_;
    // Guards notifier_, notifierStopped_, nextRewatch_ and the pool's rewatch timer: a pool thread
    // replaces a notifier that lost events while the stopping thread may be stopping it. The
    // notifiers' threads never take it.
    std::mutex notifierLock_;
    bool notifierStopped_ = false;
    std::chrono::steady_clock::time_point nextRewatch_{};
    std::unique_ptr<Platform::FileChangeNotifier> notifier_;
    FileChangedCallback onFileChanged_;
    std::unordered_map<std::string, std::unique_ptr<PendingTimer>> pending_;
    std::mutex lock_;  // guards pending_, running_, stopped_, generation_ and started_
    std::unordered_map<std::string, bool> running_;  // path -> one more call wanted after this one
    bool stopped_ = false;
    bool started_ = false;
    std::uint64_t generation_ = 0;
    std::condition_variable idle_;  // running_ has become empty
    std::unique_ptr<Pool> pool_;
};

}  // namespace ZentuTelemetry::Core::Watching
