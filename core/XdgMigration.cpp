#include "core/XdgMigration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "platform/ErrorText.hpp"
#include "platform/Folders.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Core {
namespace fs = std::filesystem;
namespace {

bool IsFile(const std::string& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// A staged copy's name: the target's name, this mark and the staged file's random digits.
constexpr std::string_view StagedMark = ".migrating-";
constexpr std::size_t StagedDigits = Platform::StagedFile::RandomDigits;

bool IsStagedName(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + StagedMark.size() + StagedDigits) return false;
    if (!entry.starts_with(name) || entry.substr(name.size(), StagedMark.size()) != StagedMark) return false;
    return std::all_of(entry.end() - StagedDigits, entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the staged copies of names that an earlier run left in folder when it was killed before
// it could remove them itself: each killed run would otherwise leave a whole copy of the queue for
// good. Only files of the staged names' own form go; nothing else in the folder is touched. A move
// under way in another process at that moment then fails its copy, as one of two moves at once
// may anyway, and the next start takes it up. Only disk space is at stake, so a leftover that
// cannot be listed or removed never fails the move, which every start of the program runs.
void RemoveStagedLeftovers(const std::string& folder, const std::vector<std::string>& names) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return IsStagedName(entry, name); })) {
            continue;
        }
        std::error_code ignored;
        if (fs::is_regular_file(it->symlink_status(ignored))) ::unlink(it->path().c_str());
    }
}

// A copy of source under a temporary name beside target. It takes target's name only on
// PutInPlace, never replacing a file there; until then a kill leaves no partial file under the
// real name, and a failure removes the copy.
class StagedCopy {
public:
    StagedCopy(const std::string& source, const std::string& target) : file_(target) {
        Platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) ThrowFileError(source, "cannot open for copying", errno);
        struct stat info{};
        if (::fstat(in.get(), &info) != 0) ThrowFileError(source, "cannot read", errno);
        // The copy keeps the bits of what it copies.
        if (const std::error_code error = file_.Create(StagedMark, info.st_mode & 07777)) {
            ThrowFileError(target, "cannot create", error);
        }
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                ThrowFileError(source, "cannot read", errno);
            }
            if (got == 0) break;
            if (const std::error_code error = file_.Write(std::string_view(buffer, static_cast<std::size_t>(got)))) {
                ThrowFileError(target, "cannot write", error);
            }
        }
        // On disk before it takes the real name: the legacy original goes once the move is done.
        if (const std::error_code error = file_.Sync()) ThrowFileError(target, "cannot write", error);
    }

    void PutInPlace() {
        if (const std::error_code error = file_.CommitWithoutReplacing()) {
            ThrowFileError(file_.Target(), "cannot create", error);
        }
    }

private:
    Platform::StagedFile file_;
};

// Copies name from the legacy folder into targetDir when it is there and the target is not.
void CarryOver(const std::string& legacy, const std::string& targetDir, std::string_view name) {
    const std::string source = ZentuPaths::Join(legacy, name);
    const std::string target = ZentuPaths::Join(targetDir, name);
    if (!IsFile(source) || IsFile(target)) return;
    CreateFoldersOrThrow(targetDir, Platform::OwnerOnlyFolder);
    RemoveStagedLeftovers(targetDir, {std::string(name)});
    StagedCopy(source, target).PutInPlace();
}

// SQLite's side files of a database: the write-ahead log and its index, and the rollback journal.
// SQLite replays a log or journal it finds beside a database into that database.
constexpr std::array<std::string_view, 3> SideFileSuffixes{"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Renames path to path.orphaned-<UTC time>, with a number added when that name is taken.
void SetAside(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    for (int attempt = 1;; ++attempt) {
        const std::string aside = attempt == 1 ? fmt::format("{}.orphaned-{}", path, stamp)
                                               : fmt::format("{}.orphaned-{}-{}", path, stamp, attempt);
        const std::error_code error = Platform::RenameWithoutReplacing(path, aside);
        if (!error) return;
        if (error != std::errc::file_exists || attempt > 100) ThrowFileError(path, "cannot set aside", error);
    }
}

// Carries queue.db over with its side files when the data folder holds no queue.db. Batches not
// yet checkpointed live in the write-ahead log; it belongs to this database file only, so it
// travels exactly when the database does. Every file goes in under a temporary name first and
// the database takes its name last: while it is not at its target, a failed run is taken up
// again whole by the next one.
void CarryOverDatabase(const std::string& legacy, const std::string& dataDir) {
    const std::string source = ZentuPaths::Join(legacy, "queue.db");
    const std::string target = ZentuPaths::Join(dataDir, "queue.db");
    if (!IsFile(source) || IsFile(target)) return;
    CreateFoldersOrThrow(dataDir, Platform::OwnerOnlyFolder);
    std::vector<std::string> names{"queue.db"};
    for (std::string_view suffix : SideFileSuffixes) names.push_back("queue.db" + std::string(suffix));
    RemoveStagedLeftovers(dataDir, names);
    // A side file here without its database belongs to another database (or to a run that failed
    // before its database was in place). Used beside the copy, it would replace the copy's pages
    // at the first open, so it goes aside under a name that says so, and stays for the user.
    for (std::string_view suffix : SideFileSuffixes) {
        const std::string side = target + std::string(suffix);
        if (Exists(side)) SetAside(side);
    }
    std::deque<StagedCopy> staged;
    for (std::string_view suffix : SideFileSuffixes) {
        const std::string sourceSide = source + std::string(suffix);
        if (IsFile(sourceSide)) staged.emplace_back(sourceSide, target + std::string(suffix));
    }
    StagedCopy database(source, target);
    for (StagedCopy& side : staged) side.PutInPlace();
    database.PutInPlace();
}

// Removes path and everything below it without following links; keeps going after a failure and
// remembers the first one.
void RemoveTree(const fs::path& path, std::optional<FileError>& firstFailure) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!error && fs::is_directory(status)) {
        fs::directory_iterator it(path, error), end;
        for (; !error && it != end; it.increment(error)) {
            RemoveTree(it->path(), firstFailure);
        }
        if (error && !firstFailure) {
            firstFailure.emplace(Platform::ErrorText(path.string(), "cannot list folder", error));
        }
    }
    if (::remove(path.c_str()) != 0 && errno != ENOENT && !firstFailure) {
        firstFailure.emplace(Platform::ErrorText(path.string(), "cannot remove", errno));
    }
}

}  // namespace

bool XdgMigration::TryMigrate() {
    const std::string legacy = ZentuPaths::Join(ZentuPaths::HomeDir(), ".zentu");
    std::error_code error;
    if (!fs::is_directory(legacy, error)) return false;

    CarryOver(legacy, ZentuPaths::ConfigDir(), "config.json");
    CarryOverDatabase(legacy, ZentuPaths::DataDir());

    // A legacy folder that is a link to a folder goes as a link; its target stays untouched.
    std::optional<FileError> firstFailure;
    RemoveTree(legacy, firstFailure);
    if (firstFailure) throw *firstFailure;
    return true;
}

}  // namespace ZentuTelemetry::Core
