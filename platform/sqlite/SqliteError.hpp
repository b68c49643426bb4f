#pragma once

#include <stdexcept>
#include <string>

namespace ZentuTelemetry::Platform::Sqlite {

/// A failure reported by SQLite. The message is SQLite's own text; `Code` is its extended result
/// code (SQLITE_BUSY, SQLITE_CONSTRAINT_NOTNULL, ...).
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

    int Code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace ZentuTelemetry::Platform::Sqlite
