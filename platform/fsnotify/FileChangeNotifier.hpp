#pragma once
// Reports files that are created or written to anywhere below one folder. Two mechanisms sit
// behind this header: inotify (Linux) and a polling one that compares size and modification time.

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace ZentuTelemetry::Platform {

/// Receives the path of a created or changed file: the watched folder, a "/", and the file's path
/// relative to that folder. Called on the notifier's own thread, one report at a time.
using FileChangeHandler = std::function<void(const std::string& path)>;

/// Told, once and on the notifier's own thread, that the notifier has stopped watching because
/// changes are or may be lost (the system's event queue overflowed, its watch limit was reached
/// for a folder made later, waiting for events failed); the text says what happened and where.
/// No report follows it. Must not stop or release the notifier.
using WatchLostHandler = std::function<void(const std::string& what)>;

/// Thrown by `Start` when the system's limit on watches or on watchers is reached: a reason to
/// watch the folder in another way rather than not at all. The text names the setting to raise.
class WatchLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Watches a folder and every folder below it, also those made after `Start`, for files whose name
/// matches a glob pattern (case-sensitive, against the name alone). A file is reported when it is
/// created, written to, or moved into the tree from outside; deletions, renames inside the tree,
/// attribute changes and folders themselves are not reported. A folder that appears after `Start`
/// has its matching files reported, so a file made right after its folder is not missed. One
/// change may be reported more than once.
/// When events are lost, the watch-lost handler hears of it and reporting ends; a folder that
/// cannot be watched for another reason (gone again, not readable) is passed over.
class FileChangeNotifier {
public:
    FileChangeNotifier() = default;
    FileChangeNotifier(const FileChangeNotifier&) = delete;
    FileChangeNotifier& operator=(const FileChangeNotifier&) = delete;
    /// Stops reporting when that has not happened yet.
    virtual ~FileChangeNotifier() = default;

    /// Begins watching and reporting; files already present are not reported. Throws `WatchLimitError` when a system limit is reached and `std::system_error`
    /// naming the folder when it cannot be watched otherwise. Called once.
    virtual void Start() = 0;

    /// Stops reporting: when it returns, no report runs and none follows. Allowed before `Start` and
    /// more than once; not from inside the handler.
    virtual void Stop() = 0;
};

/// The platform's notifier: inotify on Linux, polling elsewhere.
std::unique_ptr<FileChangeNotifier> CreateFileChangeNotifier(std::string folder, std::string pattern,
                                                             FileChangeHandler onChange, WatchLostHandler onLost);

/// The inotify notifier (Linux only).
std::unique_ptr<FileChangeNotifier> CreateInotifyNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange, WatchLostHandler onLost);

/// How often the polling notifier looks at the tree unless told otherwise.
inline constexpr std::chrono::milliseconds DefaultPollPeriod{1000};

/// The polling notifier: lists the tree once per `period` and reports files that are new or whose
/// size or modification time changed; a new name for a file seen before under another name counts
/// as a rename. It loses no change (each listing is compared with the one before), so it tells of
/// no loss.
std::unique_ptr<FileChangeNotifier> CreatePollingNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange,
                                                          std::chrono::milliseconds period = DefaultPollPeriod);

}  // namespace ZentuTelemetry::Platform
