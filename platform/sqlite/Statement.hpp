#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace ZentuTelemetry::Platform::Sqlite {

class Connection;

/// One prepared statement of a `Connection`. Parameters are bound by their full names, the
/// leading "$" included. Move-only; finalised by its destructor.
class Statement {
public:
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Each throws SqliteError, also for a name the statement does not have.
    void Bind(const char* name, std::int64_t value);
    void Bind(const char* name, std::string_view text);
    /// SQL NULL when the text is none.
    void Bind(const char* name, const std::optional<std::string>& text);

    /// Runs to the next row: true when a row is ready to be read, false when the statement is
    /// done. Busy and locked answers are retried within the connection's busy policy, measured
    /// from the first step after preparing or `Reset`. Throws SqliteError.
    bool Step();
    /// Steps to the end, discarding any rows.
    void Run();
    /// Makes the statement ready to run again; bindings stay.
    void Reset() noexcept;

    bool IsNull(int column) const;
    bool IsInteger(int column) const;
    std::int64_t ColumnInt64(int column) const;
    std::string ColumnText(int column) const;
    /// None for SQL NULL.
    std::optional<std::string> ColumnOptionalText(int column) const;

private:
    friend class Connection;
    // The wait budget of the first run began when the statement was prepared.
    Statement(Connection& connection, sqlite3_stmt* statement,
              std::chrono::steady_clock::time_point deadline) noexcept
        : connection_(&connection), statement_(statement), deadline_(deadline), running_(true) {}
    int ParameterIndex(const char* name) const;
    void Check(int resultCode) const;

    Connection* connection_;
    sqlite3_stmt* statement_;
    std::chrono::steady_clock::time_point deadline_;
    bool running_;
};

}  // namespace ZentuTelemetry::Platform::Sqlite
