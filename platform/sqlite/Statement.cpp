/*
 * Binds values, steps a compiled statement and reads its current row. A run goes Bind, then Step
 * until it returns false, then Reset before new bindings. The column readers are meaningful only
 * while the last Step returned true. The connection holds one deadline that its busy handler
 * reads, so Step puts this statement's own deadline there before it calls SQLite.
 */
#include "platform/sqlite/Statement.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "platform/sqlite/Connection.hpp"

namespace ZentuTelemetry::Platform::Sqlite {

Statement::~Statement() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      statement_(std::exchange(other.statement_, nullptr)),
      deadline_(other.deadline_),
      running_(other.running_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (statement_ != nullptr) sqlite3_finalize(statement_);
        connection_ = other.connection_;
        statement_ = std::exchange(other.statement_, nullptr);
        deadline_ = other.deadline_;
        running_ = other.running_;
    }
    return *this;
}

int Statement::ParameterIndex(const char* name) const {
    const int index = sqlite3_bind_parameter_index(statement_, name);
    // SQLite numbers parameters from 1 and answers 0 for an unknown name without recording an
    // error, so the exception is built here.
    if (index == 0) throw SqliteError(SQLITE_RANGE, std::string("no parameter named ") + name);
    return index;
}

void Statement::Check(int resultCode) const {
    if (resultCode != SQLITE_OK) connection_->ThrowLastError();
}

void Statement::Bind(const char* name, std::int64_t value) {
    Check(sqlite3_bind_int64(statement_, ParameterIndex(name), value));
}

void Statement::Bind(const char* name, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go once Bind
    // returns.
    Check(sqlite3_bind_text64(statement_, ParameterIndex(name), text.data(), text.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
}

void Statement::Bind(const char* name, const std::optional<std::string>& text) {
    if (text) {
        Bind(name, std::string_view(*text));
    } else {
        Check(sqlite3_bind_null(statement_, ParameterIndex(name)));
    }
}

bool Statement::Step() {
    if (!running_) {
        connection_->BeginStatement();
        deadline_ = connection_->deadline_;
        running_ = true;
    } else {
        // Another statement may have replaced the shared deadline between two rows. If this one
        // began at 0 s with a limit of 30 s and another has since set 45 s, 30 s is put back.
        connection_->deadline_ = deadline_;
    }
    for (;;) {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        if (!connection_->PauseForRetry(rc)) connection_->ThrowLastError();
        sqlite3_reset(statement_);
    }
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() noexcept {
    // The result is ignored because it only repeats the failure of the last step, which Step has
    // already thrown.
    sqlite3_reset(statement_);
    running_ = false;
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

bool Statement::IsInteger(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }

std::int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::ColumnText(int column) const {
    // The order matters: sqlite3_column_text may convert the value to UTF-8, and
    // sqlite3_column_bytes then gives the length of that form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::ColumnOptionalText(int column) const {
    if (IsNull(column)) return std::nullopt;
    return ColumnText(column);
}

}  // namespace ZentuTelemetry::Platform::Sqlite
