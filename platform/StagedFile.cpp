#include "platform/StagedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace ZentuTelemetry::Platform {
namespace {

// With 2^32 names to draw from, a name taken 100 times in a row means something else is wrong.
constexpr int MaxNameDraws = 100;

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    const int error = errno;
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS) {
        return {error, std::generic_category()};
    }
    // A file system without hard links: the name is tested first, which leaves a moment in which
    // another process could make it; callers use this in folders of the user's own.
    struct stat info{};
    if (::lstat(to.c_str(), &info) == 0) return std::make_error_code(std::errc::file_exists);
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
    fd_.reset();
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
}

std::error_code StagedFile::Create(std::string_view mark, mode_t mode) {
    std::random_device random;
    for (int draw = 1;; ++draw) {
        // random() gives 32 bits: RandomDigits digits, with leading zeros.
        std::string path = fmt::format("{}{}{:0{}x}", target_, mark, random(), RandomDigits);
        fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd_) {
            path_ = std::move(path);
            return {};
        }
        if (errno != EEXIST || draw == MaxNameDraws) return LastError();
    }
}

std::error_code StagedFile::Write(std::string_view text) {
    return WriteAll(fd_.get(), text) ? std::error_code() : LastError();
}

std::error_code StagedFile::Sync() {
    if (::fsync(fd_.get()) != 0) return LastError();
    return ::close(fd_.release()) == 0 ? std::error_code() : LastError();
}

std::error_code StagedFile::CommitReplacing() {
    return Committed(::rename(path_.c_str(), target_.c_str()) == 0 ? std::error_code() : LastError());
}

std::error_code StagedFile::CommitWithoutReplacing() { return Committed(RenameWithoutReplacing(path_, target_)); }

std::error_code StagedFile::Committed(std::error_code error) {
    committed_ = !error;
    return error;
}

}  // namespace ZentuTelemetry::Platform
