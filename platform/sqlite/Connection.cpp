/*
 * Opens and closes one SQLite database and gives its statements a time budget for waiting out
 * locks. Prepare and Execute set deadline_ before they compile, and the Statement they make
 * carries that deadline into its first run. The budget is read in two places: SQLite calls OnBusy
 * from inside a running call, while PauseForRetry handles busy or locked codes that a call still
 * returns. Both read the connection's single deadline_, so it must belong to the statement at
 * work.
 */
#include "platform/sqlite/Connection.hpp"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace ZentuTelemetry::Platform::Sqlite {

Connection::Connection(const std::string& path, BusyPolicy busy) : busy_(busy) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle holding the detailed error; it is null when
        // SQLite had no memory for one. Code and text are copied before the close frees them.
        const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        const std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw SqliteError(code, path + ": " + reason);
    }
    db_ = db;
    sqlite3_busy_handler(db_, &Connection::OnBusy, this);
}

Connection::~Connection() { Close(); }

// Move a connection only while it has no live statements, because each Statement keeps the address
// of the Connection it was prepared on.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), busy_(other.busy_), deadline_(other.deadline_) {
    // The handler's context is the object's address, which has just changed.
    if (db_ != nullptr) sqlite3_busy_handler(db_, &Connection::OnBusy, this);
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        Close();
        db_ = std::exchange(other.db_, nullptr);
        busy_ = other.busy_;
        deadline_ = other.deadline_;
        if (db_ != nullptr) sqlite3_busy_handler(db_, &Connection::OnBusy, this);
    }
    return *this;
}

void Connection::Close() noexcept {
    // close_v2 never refuses: a statement still alive only delays the release until it is gone.
    if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

sqlite3* Connection::Handle() const {
    if (db_ == nullptr) throw SqliteError(SQLITE_MISUSE, "the database connection is closed");
    return db_;
}

void Connection::ThrowLastError() const {
    throw SqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

void Connection::BeginStatement() { deadline_ = std::chrono::steady_clock::now() + busy_.Limit; }

bool Connection::PauseForRetry(int resultCode) const {
    // Masking keeps the primary code: 517 (SQLITE_BUSY_SNAPSHOT) becomes 5, SQLITE_BUSY. The
    // deadline is checked before the sleep, so a wait can overrun Limit by about one Pause.
    const int primary = resultCode & 0xff;
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) return false;
    if (std::chrono::steady_clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(busy_.Pause);
    return true;
}

// Returning 0 makes the waiting SQLite call give up with a busy error; 1 makes it try the lock
// again.
int Connection::OnBusy(void* self, int /*attempts*/) {
    const auto& connection = *static_cast<const Connection*>(self);
    if (std::chrono::steady_clock::now() >= connection.deadline_) return 0;
    std::this_thread::sleep_for(connection.busy_.Pause);
    return 1;
}

Statement Connection::Prepare(std::string_view sql) {
    sqlite3* db = Handle();
    BeginStatement();
    sqlite3_stmt* statement = nullptr;
    for (;;) {
        const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
        if (rc == SQLITE_OK) break;
        if (!PauseForRetry(rc)) ThrowLastError();
    }
    if (statement == nullptr) throw SqliteError(SQLITE_MISUSE, "no SQL statement to prepare");
    return Statement(*this, statement, deadline_);
}

void Connection::Execute(std::string_view script) {
    sqlite3* db = Handle();
    const char* rest = script.data();
    const char* const end = script.data() + script.size();
    while (rest < end) {
        BeginStatement();
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        for (;;) {
            // Compiling one statement at a time lets a later one use a table that an earlier one
            // creates.
            const int rc = sqlite3_prepare_v2(db, rest, static_cast<int>(end - rest), &statement, &tail);
            if (rc == SQLITE_OK) break;
            if (!PauseForRetry(rc)) ThrowLastError();
        }
        rest = tail;
        // Only white space or a comment was left.
        if (statement == nullptr) continue;
        Statement(*this, statement, deadline_).Run();
    }
}

}  // namespace ZentuTelemetry::Platform::Sqlite
