#pragma once
// A thin owner of one SQLite connection: open, run scripts, prepare statements, wait out locks.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/sqlite/SqliteError.hpp"
#include "platform/sqlite/Statement.hpp"

struct sqlite3;

namespace ZentuTelemetry::Platform::Sqlite {

/// How long a statement waits for a lock held by another connection or process.
struct BusyPolicy {
    /// The pause before each new attempt.
    std::chrono::milliseconds Pause{150};
    /// Measured from the start of the statement; after it the statement fails with SQLite's
    /// busy error.
    std::chrono::milliseconds Limit{30'000};
};

/// One connection to a database file. Not safe for use by two threads at once: its owner
/// serialises every use, statements included. Move-only; closing is idempotent.
class Connection {
public:
    /// Opens path for reading and writing, creating the file when missing. Throws SqliteError
    /// whose message names the path and SQLite's reason.
    explicit Connection(const std::string& path, BusyPolicy busy = {});
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs every statement of a script in order, each stepped to its end and its rows discarded.
    /// Stops at the first failing statement and throws SqliteError.
    void Execute(std::string_view script);

    /// Prepares one statement (text after the first statement is ignored). The statement must
    /// not outlive the connection. Throws SqliteError.
    Statement Prepare(std::string_view sql);

    /// Closes the connection; later use throws SqliteError. Statements must be gone by then.
    void Close() noexcept;
    bool IsOpen() const noexcept { return db_ != nullptr; }

private:
    friend class Statement;

    sqlite3* Handle() const;
    [[noreturn]] void ThrowLastError() const;
    // Starts the wait budget of a statement that begins now.
    void BeginStatement();
    // True after a pause when a busy or locked answer may be tried again within the budget.
    bool PauseForRetry(int resultCode) const;
    static int OnBusy(void* self, int attempts);

    sqlite3* db_ = nullptr;
    BusyPolicy busy_;
    std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace ZentuTelemetry::Platform::Sqlite
