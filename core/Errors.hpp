#pragma once
// The error kinds that callers tell apart. Each message is the text a user sees.

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ZentuTelemetry::Core {

/// JSON text that is not valid, or a member that holds the wrong kind of value.
struct JsonFormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A file or folder that cannot be read, written, copied or removed.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A sum of token counts beyond the signed 64-bit range.
struct OverflowError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Throws FileError "path: what: reason" (Platform::ErrorText).
[[noreturn]] void ThrowFileError(std::string_view path, std::string_view what, std::error_code error);
/// The same for an errno value.
[[noreturn]] void ThrowFileError(std::string_view path, std::string_view what, int error);

/// Platform::CreateFolders, a failure thrown as FileError "path: cannot create the folder: reason".
void CreateFoldersOrThrow(const std::string& path, mode_t mode);

}  // namespace ZentuTelemetry::Core
