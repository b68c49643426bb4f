#pragma once
// Reports files that are created or written to anywhere below one folder. Two mechanisms sit
// behind this header: inotify (Linux) and a polling one that compares size and modification time.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ZentuTelemetry::Platform {

/// Receives the path of a created or changed file: the watched folder, a "/", and the file's path
/// relative to that folder. Called on the notifier's own thread, one report at a time.
using FileChangeHandler = std::function<void(const std::string& path)>;

/// Watches a folder and every folder below it, also those made after `Start`, for files whose name
/// matches a glob pattern (case-sensitive, against the name alone). A file is reported when it is
/// created, written to, or moved into the tree from outside; deletions, renames inside the tree,
/// attribute changes and folders themselves are not reported. A folder that appears after `Start`
/// has its matching files reported, so a file made right after its folder is not missed. One
/// change may be reported more than once.
/// Events that the system drops (queue overflow, a folder that cannot be watched) are lost.
class FileChangeNotifier {
public:
    FileChangeNotifier() = default;
    FileChangeNotifier(const FileChangeNotifier&) = delete;
    FileChangeNotifier& operator=(const FileChangeNotifier&) = delete;
    /// Stops reporting when that has not happened yet.
    virtual ~FileChangeNotifier() = default;

    /// Begins watching and reporting; files already present are not reported. Throws
    /// `std::system_error` naming the folder when it cannot be watched. Called once.
    virtual void Start() = 0;

    /// Stops reporting: when it returns, no report runs and none follows. Allowed before `Start` and
    /// more than once; not from inside the handler.
    virtual void Stop() = 0;
};

/// The platform's notifier: inotify on Linux, polling elsewhere.
std::unique_ptr<FileChangeNotifier> CreateFileChangeNotifier(std::string folder, std::string pattern,
                                                             FileChangeHandler onChange);

/// The inotify notifier (Linux only).
std::unique_ptr<FileChangeNotifier> CreateInotifyNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange);

/// How often the polling notifier looks at the tree unless told otherwise.
inline constexpr std::chrono::milliseconds DefaultPollPeriod{1000};

/// The polling notifier: lists the tree once per `period` and reports files that are new or whose
/// size or modification time changed; a new name for a file seen before under another name counts
/// as a rename.
std::unique_ptr<FileChangeNotifier> CreatePollingNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange,
                                                          std::chrono::milliseconds period = DefaultPollPeriod);

}  // namespace ZentuTelemetry::Platform
