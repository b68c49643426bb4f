// The Linux notifier: one inotify watch per folder of the tree, drained on a thread of its own so
// that the kernel's event queue rarely overflows, and stopped through an eventfd polled beside it.
// An overflow, the watch limit reached for a new folder, or a failed wait ends the watching, and
// says so: what follows would be incomplete.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/JoinPath.hpp"
#include "platform/TreeWalk.hpp"
#include "platform/UniqueFd.hpp"
#include "platform/fsnotify/FileChangeNotifier.hpp"
#include "platform/fsnotify/InotifyCalls.hpp"

namespace ZentuTelemetry::Platform {
namespace {

// What each folder's watch asks for. Moves are watched in both directions so that a rename inside
// the tree can be told from a move into it; IN_EXCL_UNLINK spares events of files already deleted.
constexpr std::uint32_t WatchMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

// The events that report a file: created, written to, or closed after writing.
constexpr std::uint32_t FileChangeMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE;

[[noreturn]] void ThrowSystemError(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string WatchLimitText(const std::string& path) {
    return path + ": cannot watch with inotify: the watch limit is reached (raise fs.inotify.max_user_watches)";
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

class InotifyNotifier final : public FileChangeNotifier {
public:
    InotifyNotifier(std::string folder, std::string pattern, FileChangeHandler onChange, WatchLostHandler onLost,
                    InotifyCalls calls)
        : folder_(std::move(folder)), pattern_(std::move(pattern)), onChange_(std::move(onChange)),
          onLost_(std::move(onLost)), calls_(std::move(calls)) {}

    ~InotifyNotifier() override { Stop(); }

    void Start() override {
        if (started_) throw std::logic_error("the notifier was started before");
        started_ = true;
        inotify_.reset(calls_.Init(IN_NONBLOCK | IN_CLOEXEC));
        if (inotify_.get() < 0) {
            const int error = errno;
            if (error == EMFILE) {
                throw WatchLimitError(folder_ + ": cannot watch with inotify: the limit of inotify instances is "
                                                "reached (raise fs.inotify.max_user_instances)");
            }
            ThrowSystemError(error, folder_ + ": cannot watch");
        }
        wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (wake_.get() < 0) ThrowSystemError(errno, folder_ + ": cannot watch");
        try {
            WatchTree("", false, true);
        } catch (const std::system_error& error) {
            throw std::system_error(error.code(), folder_ + ": cannot watch");
        }
        thread_ = std::thread([this] { Run(); });
    }

    void Stop() override {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        // An eventfd write only fails when the counter would overflow, which one write cannot do.
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

private:
    // Something moved away from a watched folder, waiting for the other half of a rename.
    struct MovedAway {
        std::string relative;
        bool isFolder = false;
    };

    std::string FullPath(const std::string& relative) const {
        return relative.empty() ? folder_ : JoinPath(folder_, relative);
    }

    // Watches a folder and everything below it. A folder that appeared after the start has its
    // matching files reported, since they may have been made before its watch was in place.
    void WatchTree(const std::string& start, bool reportFiles, bool atStart) {
        WalkTree(
            folder_, start, pattern_,
            [&](const std::string& path, std::string_view) {
                if (reportFiles) onChange_(path);
            },
            [&](const std::string& relative) { return Watch(relative, atStart); });
    }

    // Watches one folder, before it is listed. The watch limit fails the start, and later ends
    // the watching; an unwatchable top folder fails the start, and any other folder that cannot be
    // watched is passed over.
    bool Watch(const std::string& relative, bool atStart) {
        if (lost_) return false;
        const std::string path = FullPath(relative);
        const std::uint32_t follow = relative.empty() ? 0 : IN_DONT_FOLLOW;
        const int wd = calls_.AddWatch(inotify_.get(), path.c_str(), WatchMask | follow);
        if (wd < 0) {
            const int error = errno;
            if (error == ENOSPC) {
                if (atStart) throw WatchLimitError(WatchLimitText(path));
                Lose(WatchLimitText(path));
            }
            if (atStart && relative.empty()) ThrowSystemError(error, path + ": cannot watch");
            return false;
        }
        folders_[wd] = relative;
        return true;
    }

    void Run() {
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        for (;;) {
            // With a move waiting for its other half, look once more without waiting: when nothing
            // is queued, the half is not coming and what moved away has left the tree.
            const int ready = calls_.Poll(fds, 2, movedAway_.empty() ? -1 : 0);
            if (ready < 0) {
                const int error = errno;
                if (error == EINTR) continue;
                return Lose(folder_ + ": cannot wait for inotify events: " + ErrorText(error));
            }
            if (ready == 0) {
                ForgetMovedAway();
                continue;
            }
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) {
                return Lose(folder_ + ": cannot wait for inotify events: the inotify descriptor reports an error");
            }
            ReadEvents();
            if (lost_) return;
        }
    }

    void ReadEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        const ssize_t got = calls_.Read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0) {
            const int error = errno;
            if (error != EAGAIN && error != EINTR) Lose(folder_ + ": cannot read inotify events: " + ErrorText(error));
            return;
        }
        for (ssize_t at = 0; at < got && !lost_;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            Handle(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }

    void Handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            return Lose(folder_ + ": the inotify event queue overflowed, so changes were lost (its size is "
                                  "fs.inotify.max_queued_events)");
        }
        const auto folder = folders_.find(event.wd);
        if (folder == folders_.end()) return;  // a watch already forgotten
        if ((event.mask & IN_IGNORED) != 0) {
            folders_.erase(folder);
            return;
        }
        if (event.len == 0) return;  // about the watched folder itself
        const std::string relative = folder->second.empty() ? std::string(event.name)
                                                            : JoinPath(folder->second, event.name);
        const bool isFolder = (event.mask & IN_ISDIR) != 0;

        if ((event.mask & IN_MOVED_FROM) != 0) {
            movedAway_[event.cookie] = MovedAway{relative, isFolder};
            return;
        }
        if ((event.mask & IN_MOVED_TO) != 0) {
            if (auto move = movedAway_.extract(event.cookie)) {
                // A rename inside the tree: not a change. A folder's watches move with it.
                if (isFolder) Rename(move.mapped().relative, relative);
                return;
            }
            // Moved in from outside: a new file or folder like a created one.
        } else if ((event.mask & FileChangeMask) == 0) {
            return;
        }
        if (isFolder) {
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) WatchTree(relative, true, false);
        } else if (NameMatches(pattern_, event.name)) {
            // A new entry may be a link, which the walk would not count as a file either; a
            // write always comes to a plain file.
            const std::string path = FullPath(relative);
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !IsPlainFile(path)) return;
            onChange_(path);
        }
    }

    static bool IsPlainFile(const std::string& path) {
        struct stat info{};
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    static bool IsInside(const std::string& path, const std::string& folder) {
        return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               (path.size() == folder.size() || path[folder.size()] == '/');
    }

    void Rename(const std::string& from, const std::string& to) {
        for (auto& [wd, relative] : folders_) {
            if (IsInside(relative, from)) relative = to + relative.substr(from.size());
        }
    }

    // Ends the watching once and tells why; the thread returns at its next look at `lost_`.
    void Lose(const std::string& what) {
        if (lost_) return;
        lost_ = true;
        onLost_(what);
    }

    void ForgetMovedAway() {
        for (const auto& [cookie, move] : movedAway_) {
            if (!move.isFolder) continue;
            for (auto it = folders_.begin(); it != folders_.end();) {
                if (IsInside(it->second, move.relative)) {
                    ::inotify_rm_watch(inotify_.get(), it->first);
                    it = folders_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        movedAway_.clear();
    }

    const std::string folder_;
    const std::string pattern_;
    const FileChangeHandler onChange_;
    const WatchLostHandler onLost_;
    const InotifyCalls calls_;
    UniqueFd inotify_;
    UniqueFd wake_;
    bool started_ = false;
    bool lost_ = false;  // the notifier's thread's once it runs
    // Both tables belong to the notifier's thread once it runs; Start fills the first before that.
    std::unordered_map<int, std::string> folders_;  // watch -> folder relative to the top ("" for it)
    std::unordered_map<std::uint32_t, MovedAway> movedAway_;  // by the cookie that pairs a rename
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FileChangeNotifier> CreateInotifyNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange, WatchLostHandler onLost,
                                                          InotifyCalls calls) {
    return std::make_unique<InotifyNotifier>(std::move(folder), std::move(pattern), std::move(onChange),
                                             std::move(onLost), std::move(calls));
}

std::unique_ptr<FileChangeNotifier> CreateInotifyNotifier(std::string folder, std::string pattern,
                                                          FileChangeHandler onChange, WatchLostHandler onLost) {
    return CreateInotifyNotifier(std::move(folder), std::move(pattern), std::move(onChange), std::move(onLost),
                                 InotifyCalls{});
}

#ifdef ZENTU_DEFAULT_NOTIFIER
std::unique_ptr<FileChangeNotifier> CreateFileChangeNotifier(std::string folder, std::string pattern,
                                                             FileChangeHandler onChange, WatchLostHandler onLost) {
    return CreateInotifyNotifier(std::move(folder), std::move(pattern), std::move(onChange), std::move(onLost));
}
#endif

}  // namespace ZentuTelemetry::Platform
