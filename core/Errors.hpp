#pragma once
// The error kinds that callers tell apart. Each message is the text a user sees.

#include <stdexcept>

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

}  // namespace ZentuTelemetry::Core
