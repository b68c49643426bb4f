// The notifier for systems without inotify: lists the tree once per period and compares each
// matching file's size and modification time with the listing before.

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/fsnotify/FileChangeNotifier.hpp"
#include "platform/JoinPath.hpp"
#include "platform/TreeWalk.hpp"

namespace ZentuTelemetry::Platform {
namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.inode) * 31 +
                                          static_cast<std::uint64_t>(id.device));
    }
};

struct FileState {
    FileIdentity id;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
};

std::int64_t ModifiedNanoseconds(const struct stat& info) {
#ifdef __APPLE__
    const timespec& modified = info.st_mtimespec;  // macOS names the field after its type
#else
    const timespec& modified = info.st_mtim;
#endif
    return std::int64_t{modified.tv_sec} * 1'000'000'000 + modified.tv_nsec;
}

// Matching files by their path relative to the watched folder.
using Listing = std::unordered_map<std::string, FileState>;

class PollingNotifier final : public FileChangeNotifier {
public:
    PollingNotifier(std::string folder, std::string pattern, FileChangeHandler onChange,
                    std::chrono::milliseconds period)
        : folder_(std::move(folder)), pattern_(std::move(pattern)), onChange_(std::move(onChange)),
          period_(period) {}

    ~PollingNotifier() override { Stop(); }

    void Start() override {
        if (started_) throw std::logic_error("the notifier was started before");
        started_ = true;
        try {
            listing_ = List();
        } catch (const std::system_error& error) {
            throw std::system_error(error.code(), folder_ + ": cannot watch");
        }
        thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    }

    void Stop() override {
        if (!thread_.joinable()) return;
        thread_.request_stop();
        thread_.join();
    }

private:
    std::string FullPath(const std::string& relative) const {
        return relative.empty() ? folder_ : JoinPath(folder_, relative);
    }

    // Throws std::system_error when the watched folder itself cannot be listed.
    Listing List() const {
        Listing listing;
        WalkTree(folder_, "", pattern_, [&](const std::string& path, std::string_view relative) {
            struct stat info{};
            // Gone, or no longer a plain file, since the listing: as if it had not been listed.
            if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
            listing.emplace(relative, FileState{{info.st_dev, info.st_ino}, info.st_size, ModifiedNanoseconds(info)});
        });
        return listing;
    }

    void Run(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                wakeUp.wait_for(lock, stop, period_, [] { return false; });
            }
            if (stop.stop_requested()) return;
            Listing next;
            try {
                next = List();
            } catch (const std::system_error&) {
                // The watched folder itself is out of reach for now: its files are not gone, so
                // nothing is reported until it can be listed again.
                continue;
            }
            ReportChanges(next);
            listing_ = std::move(next);
        }
    }

    // A path that is new, or holds another file than before, counts as created unless that file was
    // listed under a name that is gone now, with the same size and time: then it was renamed, which
    // is no change. (The size and time keep a reused inode number from passing for a rename.)
    void ReportChanges(const Listing& next) {
        std::unordered_map<FileIdentity, const FileState*, FileIdentityHash> gone;
        for (const auto& [path, state] : listing_) {
            const auto now = next.find(path);
            if (now == next.end() || now->second.id != state.id) gone.emplace(state.id, &state);
        }
        for (const auto& [path, state] : next) {
            const auto before = listing_.find(path);
            const bool sameFile = before != listing_.end() && before->second.id == state.id;
            const FileState* renamedFrom = nullptr;
            if (!sameFile) {
                const auto it = gone.find(state.id);
                if (it != gone.end()) renamedFrom = it->second;
            }
            const FileState* previous = sameFile ? &before->second : renamedFrom;
            if (previous == nullptr || previous->size != state.size || previous->modifiedNs != state.modifiedNs) {
                onChange_(FullPath(path));
            }
        }
    }

    const std::string folder_;
    const std::string pattern_;
    const FileChangeHandler onChange_;
    const std::chrono::milliseconds period_;
    bool started_ = false;
    Listing listing_;  // the notifier's thread's once it runs; Start fills it before that
    std::jthread thread_;
};

}  // namespace

std::unique_ptr<FileChangeNotifier> CreatePollingNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange,
                                                          std::chrono::milliseconds period) {
    return std::make_unique<PollingNotifier>(std::move(folder), std::move(pattern), std::move(onChange), period);
}

#ifdef ZENTU_DEFAULT_NOTIFIER
// Polling loses nothing, so it has no loss to tell of.
std::unique_ptr<FileChangeNotifier> CreateFileChangeNotifier(std::string folder, std::string pattern,
                                                             FileChangeHandler onChange, WatchLostHandler) {
    return CreatePollingNotifier(std::move(folder), std::move(pattern), std::move(onChange));
}
#endif

}  // namespace ZentuTelemetry::Platform
