/*
 * Exercises Connection and Statement against database files in a temporary home. Execute runs
 * whole scripts; Prepare gives a statement whose parameters are bound by name before Run or Step,
 * and whose columns are read by index once Step has found a row. Failures arrive as SqliteError
 * with SQLite's code and message. The last test sets two connections on one file against each
 * other to time the wait for a lock.
 */
#include "platform/sqlite/Connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform::Sqlite {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SqliteConnectionTest : public Testing::TempHomeTest {
protected:
    std::string DbPath() const { return (Home() / "test.db").string(); }
};

TEST_F(SqliteConnectionTest, OpenFailureNamesThePathAndSqlitesReason) {
    // SQLite creates a missing file but not a missing directory, so opening must fail.
    const std::string path = (Home() / "missing" / "test.db").string();
    try {
        Connection connection(path);
        FAIL() << "opened";
    } catch (const SqliteError& error) {
        EXPECT_EQ(error.Code(), SQLITE_CANTOPEN);
        EXPECT_EQ(std::string(error.what()), path + ": unable to open database file");
    }
}

TEST_F(SqliteConnectionTest, BindsByNameAndReadsColumnsBack) {
    Connection connection(DbPath());
    connection.Execute("CREATE TABLE t (a INTEGER, b TEXT, c TEXT);\n-- a comment after the last statement\n");
    Statement insert = connection.Prepare("INSERT INTO t VALUES ($a, $b, $c)");
    // Written as a subtraction because 9223372036854775808 fits no signed 64-bit literal.
    insert.Bind("$a", std::int64_t{-9'223'372'036'854'775'807 - 1});
    // The explicit length of 3 carries the text past its zero byte; a C string would end after x.
    insert.Bind("$b", std::string_view("x\0y", 3));
    insert.Bind("$c", std::optional<std::string>());
    insert.Run();

    Statement select = connection.Prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(select.Step());
    EXPECT_TRUE(select.IsInteger(0));
    EXPECT_EQ(select.ColumnInt64(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(select.ColumnText(1), std::string("x\0y", 3));
    EXPECT_EQ(select.ColumnOptionalText(2), std::nullopt);
    EXPECT_FALSE(select.Step());
}

TEST_F(SqliteConnectionTest, ErrorsCarrySqlitesMessage) {
    Connection connection(DbPath());
    connection.Execute("CREATE TABLE t (a TEXT NOT NULL);");

    Statement insert = connection.Prepare("INSERT INTO t VALUES ($a)");
    EXPECT_THROW(insert.Bind("$missing", std::int64_t{1}), SqliteError);
    // An empty optional binds NULL, which the column refuses only when the statement runs.
    insert.Bind("$a", std::optional<std::string>());
    try {
        insert.Run();
        FAIL() << "inserted NULL";
    } catch (const SqliteError& error) {
        // This is an extended result code, more precise than the plain SQLITE_CONSTRAINT.
        EXPECT_EQ(error.Code(), SQLITE_CONSTRAINT_NOTNULL);
        EXPECT_STREQ(error.what(), "NOT NULL constraint failed: t.a");
    }

    // A script stops at its first failing statement.
    EXPECT_THROW(connection.Execute("INSERT INTO t VALUES ('1'); SELECT nothing FROM t; INSERT INTO t VALUES ('2');"),
                 SqliteError);
    Statement count = connection.Prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(count.Step());
    // Only '1' is stored: the refused NULL left no row, and the script never reached '2'.
    EXPECT_EQ(count.ColumnInt64(0), 1);

    connection.Close();
    EXPECT_THROW(connection.Prepare("SELECT 1"), SqliteError);
}

TEST_F(SqliteConnectionTest, WriteWaitsForAnotherWriterAndGivesUpAtTheLimit) {
    Connection holder(DbPath());
    holder.Execute("CREATE TABLE t (a INTEGER);");
    Connection writer(DbPath(), BusyPolicy{.Pause = 20ms, .Limit = 400ms});

    // Held past the limit: the write fails with SQLite's busy error once the limit has passed.
    holder.Execute("BEGIN IMMEDIATE;");
    auto started = Clock::now();
    try {
        writer.Execute("INSERT INTO t VALUES (1);");
        FAIL() << "wrote through another writer's lock";
    } catch (const SqliteError& error) {
        // The low byte is the primary code, so extended forms of the busy error match too.
        EXPECT_EQ(error.Code() & 0xff, SQLITE_BUSY);
        EXPECT_STREQ(error.what(), "database is locked");
    }
    EXPECT_GE(Clock::now() - started, 400ms);

    // Released within the limit: the same write waits and then succeeds.
    std::thread release([&] {
        std::this_thread::sleep_for(150ms);
        holder.Execute("COMMIT;");
    });
    started = Clock::now();
    EXPECT_NO_THROW(writer.Execute("INSERT INTO t VALUES (2);"));
    // The thread may start its 150 ms sleep before the clock is read, so the measured wait can be
    // a little shorter.
    EXPECT_GE(Clock::now() - started, 100ms);
    // The thread uses holder, so it must end before holder is destroyed.
    release.join();
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Sqlite
