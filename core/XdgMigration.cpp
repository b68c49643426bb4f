#include "core/XdgMigration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Core {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void ThrowErrno(std::string_view what, const std::string& path, int error) {
    throw FileError(fmt::format("{}: {}: {}", path, what, std::strerror(error)));
}

bool IsFile(const std::string& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Copies source to target; fails when target exists, so a file made meanwhile is never overwritten.
void CopyWithoutOverwrite(const std::string& source, const std::string& target) {
    Platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) ThrowErrno("cannot open for copying", source, errno);
    struct stat info{};
    if (::fstat(in.get(), &info) != 0) ThrowErrno("cannot read", source, errno);
    Platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (out.get() < 0) ThrowErrno("cannot create", target, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::unlink(target.c_str());
            ThrowErrno("cannot read", source, error);
        }
        if (got == 0) break;
        if (!Platform::WriteAll(out.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
            const int error = errno;
            ::unlink(target.c_str());
            ThrowErrno("cannot write", target, error);
        }
    }
    if (::close(out.release()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        ThrowErrno("cannot write", target, error);
    }
}

void CreateFolders(const std::string& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw FileError(fmt::format("{}: cannot create folder: {}", folder, error.message()));
}

// Copies name from the legacy folder into targetDir when it is there and the target is not.
void CarryOver(const std::string& legacy, const std::string& targetDir, std::string_view name) {
    const std::string source = ZentuPaths::Join(legacy, name);
    const std::string target = ZentuPaths::Join(targetDir, name);
    if (!IsFile(source) || IsFile(target)) return;
    CreateFolders(targetDir);
    CopyWithoutOverwrite(source, target);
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
            firstFailure.emplace(fmt::format("{}: cannot list folder: {}", path.string(), error.message()));
        }
    }
    if (::remove(path.c_str()) != 0 && errno != ENOENT && !firstFailure) {
        firstFailure.emplace(fmt::format("{}: cannot remove: {}", path.string(), std::strerror(errno)));
    }
}

}  // namespace

bool XdgMigration::TryMigrate() {
    const std::string legacy = ZentuPaths::Join(ZentuPaths::HomeDir(), ".zentu");
    std::error_code error;
    if (!fs::is_directory(legacy, error)) return false;

    CarryOver(legacy, ZentuPaths::ConfigDir(), "config.json");
    const std::string dataDir = ZentuPaths::DataDir();
    // Batches not yet checkpointed live in the write-ahead log; it belongs to this database file
    // only, so it travels exactly when the database does. The database goes last: while it is not
    // at its target, a failed run is taken up again whole by the next one.
    if (IsFile(ZentuPaths::Join(legacy, "queue.db")) && !IsFile(ZentuPaths::Join(dataDir, "queue.db"))) {
        for (const char* side : {"queue.db-wal", "queue.db-shm"}) {
            CarryOver(legacy, dataDir, side);
        }
        CarryOver(legacy, dataDir, "queue.db");
    }

    // A legacy folder that is a link to a folder goes as a link; its target stays untouched.
    std::optional<FileError> firstFailure;
    RemoveTree(legacy, firstFailure);
    if (firstFailure) throw *firstFailure;
    return true;
}

}  // namespace ZentuTelemetry::Core
