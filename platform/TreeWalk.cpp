/*
 * Lists a folder tree with a queue instead of recursion. WalkTree takes a folder from the front,
 * opens it, asks onFolder, then reads its entries, handing matching files to onFile at once and
 * putting subfolders at the back. Failures of the top are thrown; those below it go to one
 * process-wide record, guarded by a mutex, which remembers the paths already told.
 */
#include "platform/TreeWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/JoinPath.hpp"

namespace ZentuTelemetry::Platform {
namespace {

struct UnlistableFolders {
    std::mutex lock;
    UnlistableFolderHandler handler;
    std::set<std::string> told;
};

UnlistableFolders& Unlistable() {
    static UnlistableFolders folders;
    return folders;
}

void TellUnlistable(const std::string& path, int error) {
    UnlistableFolders& folders = Unlistable();
    std::lock_guard guard(folders.lock);
    // The handler is tested first, so a path met while none is set is not recorded and can still
    // be told later.
    if (!folders.handler || !folders.told.insert(path).second) return;
    folders.handler(path, std::generic_category().message(error));
}

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

// Opens a folder for listing. Below the top, a link in the folder's own place is refused rather
// than followed, which also covers a folder swapped for a link after its parent was listed.
Folder OpenFolder(const std::string& path, bool isTop) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isTop ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return Folder(nullptr, ::closedir);
    Folder folder(::fdopendir(fd), ::closedir);
    if (!folder) {
        // close may change errno, which WalkTree reads when it gets a null folder.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return folder;
}

enum class EntryKind { File, Folder, Other };

EntryKind KindOf(DIR* folder, const dirent& entry) {
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
        // Some file systems do not say: ask without following a link.
        struct stat info{};
        if (::fstatat(::dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
        // DT_LNK stands here for whatever is neither folder nor regular file; it ends as Other
        // below.
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) return EntryKind::Folder;
    if (type == DT_REG) return EntryKind::File;
    return EntryKind::Other;
}

// Gone between its parent's listing and its own, or replaced by something that is not a folder:
// nothing is lost by passing over it.
bool Vanished(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

}  // namespace

// Without flags, a leading dot is nothing special: "*.txt" matches ".a.txt" too.
bool NameMatches(const std::string& pattern, const char* name) { return ::fnmatch(pattern.c_str(), name, 0) == 0; }

void WalkTree(const std::string& top, const std::string& start, const std::string& pattern,
              const WalkFileHandler& onFile, const WalkFolderHandler& onFolder) {
    // For top "/logs" the joined "/logs/x" has 7 characters, so below is 6 and "/logs/a/b.txt"
    // gives "a/b.txt"; "/logs/" gives 6 as well.
    const std::size_t below = JoinPath(top, "x").size() - 1;  // where a path below the top begins
    std::deque<std::string> folders{start};
    while (!folders.empty()) {
        const std::string relative = std::move(folders.front());
        folders.pop_front();
        const bool isTop = relative.empty();
        const std::string path = isTop ? top : JoinPath(top, relative);
        const Folder folder = OpenFolder(path, isTop);
        if (!folder) {
            const int error = errno;
            if (isTop) throw std::system_error(error, std::generic_category(), path + ": cannot list folder");
            if (!Vanished(error)) TellUnlistable(path, error);
            continue;
        }
        if (onFolder && !onFolder(relative)) continue;
        for (;;) {
            // readdir returns null both at the end and on failure; only errno tells them apart,
            // and the calls made for the previous entry may have set it.
            errno = 0;
            const dirent* entry = ::readdir(folder.get());
            if (entry == nullptr) {
                const int error = errno;
                if (error == 0) break;
                if (isTop) throw std::system_error(error, std::generic_category(), path + ": cannot list folder");
                // Files already reported stand, and subfolders queued before the failure are still
                // walked.
                TellUnlistable(path, error);
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            switch (KindOf(folder.get(), *entry)) {
                case EntryKind::Folder:
                    folders.push_back(isTop ? std::string(name) : JoinPath(relative, name));
                    break;
                case EntryKind::File:
                    if (NameMatches(pattern, entry->d_name)) {
                        const std::string file = JoinPath(path, name);
                        // The second argument points into file, so it is valid only during the
                        // call.
                        onFile(file, std::string_view(file).substr(below));
                    }
                    break;
                case EntryKind::Other:
                    break;
            }
        }
    }
}

void SetUnlistableFolderHandler(UnlistableFolderHandler handler) {
    UnlistableFolders& folders = Unlistable();
    std::lock_guard guard(folders.lock);
    // The told paths are kept, so a new handler does not hear again of folders told to an earlier
    // one.
    folders.handler = std::move(handler);
}

}  // namespace ZentuTelemetry::Platform
