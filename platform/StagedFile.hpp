#pragma once
// A file written under a temporary name beside its target, which takes the target's name only
// once it is whole and on disk, so that the target's name never holds a partial file.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/UniqueFd.hpp"

namespace ZentuTelemetry::Platform {

/// Gives the name to to the file named from, unless anything has that name already (a file, a
/// folder, a link even to nothing): then EEXIST, and nothing is replaced, as a plain rename would.
std::error_code RenameWithoutReplacing(const std::string& from, const std::string& to);

/// Write, Sync, then one of the two commits; a file that is not committed is removed when its
/// owner goes, also when a failure is thrown on the way.
class StagedFile {
public:
    /// Makes nothing yet: Create does.
    explicit StagedFile(std::string target);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    /// How many random lowercase hexadecimal digits end a staged file's name.
    static constexpr std::size_t RandomDigits = 8;

    /// Makes a new file named target, mark and RandomDigits random digits, with mode less the
    /// file-creation mask. The file is new for sure (O_EXCL): a name that is taken is drawn
    /// again, 100 times at the most, and then EEXIST is the error.
    [[nodiscard]] std::error_code Create(std::string_view mark, mode_t mode);

    const std::string& Target() const { return target_; }

    /// The open file, for what Write does not do (its mode, say); -1 after Sync.
    int Fd() const { return fd_.get(); }

    [[nodiscard]] std::error_code Write(std::string_view text);

    /// Flushes the file to disk and closes it: a power cut after a commit then cannot leave an
    /// empty file under the target's name.
    [[nodiscard]] std::error_code Sync();

    /// Gives the file the target's name in one rename, replacing what is there.
    [[nodiscard]] std::error_code CommitReplacing();

    /// Gives the file the target's name only when no file has it (RenameWithoutReplacing).
    [[nodiscard]] std::error_code CommitWithoutReplacing();

private:
    std::error_code Committed(std::error_code error);

    std::string target_;
    std::string path_;
    UniqueFd fd_;
    bool committed_ = false;
};

}  // namespace ZentuTelemetry::Platform
