/*
 * Puts batches with chosen start times into the queue, runs the stats command on it and compares
 * the whole printed table. The period's start decides both whether a batch falls in the seven-day
 * window and which local day it is summed under. The fixture fixes the time zone at UTC+2, so a
 * batch placed under its UTC day would land in the wrong row. Expected dates are worked out from
 * the current time, as the window moves with the clock.
 */
#include "cli/commands/StatsCommand.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/ZentuPaths.hpp"
#include "core/queue/SyncQueue.hpp"
#include "models/DateTime.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Models::DateTime;
using Models::DateTimeKind;

// Times here are plain tick counts, so hours and minutes can be added to a day's midnight
// directly.
constexpr std::int64_t Hour = 3600 * DateTime::TicksPerSecond;
constexpr std::int64_t Minute = 60 * DateTime::TicksPerSecond;

class StatsCommandTest : public Testing::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Two hours east of UTC, so that UTC and local days differ.
        setenv("TZ", "ZZZ-02:00", 1);
        // POSIX counts the offset westward, so -02:00 means UTC+2. Without tzset the C library may
        // go on using the zone it read earlier.
        tzset();
    }

    // Opens the queue anew for each batch and closes it again, so a test may delete the data
    // folder between calls. Only the start time varies; the end is the current time and there is
    // no repo name.
    static void Enqueue(const std::string& periodStart, std::int64_t input, std::int64_t output, std::int64_t cacheRead,
                        std::int64_t cacheWrite) {
        Core::Queue::SyncQueue().Enqueue({"claude-code", input, output, cacheRead, cacheWrite, periodStart,
                                          DateTime::UtcNow().ToTimeText(), std::nullopt});
    }

    // The same ticks give different texts by kind: the kind says which zone the ticks are counted
    // in, and Unspecified writes none.
    static std::string Text(std::int64_t ticks, DateTimeKind kind) { return DateTime(ticks, kind).ToTimeText(); }
};

TEST_F(StatsCommandTest, SumsTheLastSevenDaysByLocalDayNewestFirst) {
    const std::int64_t now = DateTime::UtcNow().Ticks();
    // Two days back keeps every time of the chosen day, up to 23:59, in the past and well inside
    // the window, whatever the hour at which the test runs.
    const std::int64_t local = DateTime(now - 2 * DateTime::TicksPerDay, DateTimeKind::Utc).ToLocalTime().Ticks();
    // The remainder is the time of day: for a local 15:20 it is 15 hours 20 minutes, and taking it
    // off leaves 00:00.
    const std::int64_t midnight = local - local % DateTime::TicksPerDay;  // of a local day two days back
    const std::int64_t weekAgo = now - 7 * DateTime::TicksPerDay;

    Enqueue(Text(midnight - 3 * DateTime::TicksPerDay + 12 * Hour, DateTimeKind::Local), 1, 2, 3, 4);
    // Shares its row with the two batches below: 1,000,000 + 500 gives 1,000,500 input, 200,000 +
    // 60 gives 200,060 output, 30,000 + 7 gives 30,007 cache read, and the four columns add up to
    // 1,234,567.
    Enqueue(Text(midnight + 23 * Hour + 30 * Minute, DateTimeKind::Local), 1'000'000, 200'000, 30'000, 4'000);
    // 22:15 UTC of the day before is 00:15 local time of the same day.
    Enqueue(Text(midnight - 2 * Hour + 15 * Minute, DateTimeKind::Utc), 500, 60, 7, 0);
    // Without a zone the text keeps the date it shows.
    Enqueue(Text(midnight + 23 * Hour + 59 * Minute, DateTimeKind::Unspecified), 0, 0, 0, 0);
    // One batch lies a minute inside the window and the next a minute outside. The command reads
    // the clock later than this test did, so the minute keeps the first one from slipping out
    // meanwhile. The 999s must appear nowhere in the table.
    Enqueue(Text(weekAgo + Minute, DateTimeKind::Utc), 0, 0, 0, 1);
    Enqueue(Text(weekAgo - Minute, DateTimeKind::Utc), 999, 999, 999, 999);

    const std::string day = DateTime(midnight, DateTimeKind::Local).ToDateText();
    const std::string earlier = DateTime(midnight - 3 * DateTime::TicksPerDay, DateTimeKind::Local).ToDateText();
    // Goes through local time because the table shows local days; late in the evening the UTC date
    // would be one day behind.
    const std::string oldest = DateTime(weekAgo + Minute, DateTimeKind::Utc).ToLocalTime().ToDateText();

    EXPECT_EQ(StatsCommand(MakeConsole()).RunAsync(), 0);
    // A column is as wide as its longest cell, heading included, plus a space on each side:
    // 1,234,567 has nine characters, hence eleven dashes under Total.
    EXPECT_EQ(Output(), fmt::format("┌────────────┬───────────┬─────────┬────────────┬─────────────┬───────────┐\n"
                                    "│ Date       │     Input │  Output │ Cache Read │ Cache Write │     Total │\n"
                                    "├────────────┼───────────┼─────────┼────────────┼─────────────┼───────────┤\n"
                                    "│ {} │ 1,000,500 │ 200,060 │     30,007 │       4,000 │ 1,234,567 │\n"
                                    "│ {} │         1 │       2 │          3 │           4 │        10 │\n"
                                    "│ {} │         0 │       0 │          0 │           1 │         1 │\n"
                                    "└────────────┴───────────┴─────────┴────────────┴─────────────┴───────────┘\n",
                                    day, earlier, oldest));
}

// Two hours east of UTC the last half hour of the calendar has no local form; the batch still
// counts, under the date its text shows.
TEST_F(StatsCommandTest, ATimeAtTheCalendarsEndKeepsItsOwnDate) {
    const std::string today = DateTime::UtcNow().ToLocalTime().ToDateText();
    // Two hours on would be 01:30 on the first day of year 10000, which DateTime cannot hold. Both
    // batches of that date share one row: 1 + 10 gives 11 input, and 10 + 100 gives the total of
    // 110.
    Enqueue("9999-12-31T23:30:00Z", 1, 2, 3, 4);
    Enqueue("9999-12-31T21:59:59Z", 10, 20, 30, 40);  // 23:59:59 local, the same day
    Enqueue(DateTime::UtcNow().ToTimeText(), 5, 0, 0, 0);
    EXPECT_EQ(StatsCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), fmt::format("┌────────────┬───────┬────────┬────────────┬─────────────┬───────┐\n"
                                    "│ Date       │ Input │ Output │ Cache Read │ Cache Write │ Total │\n"
                                    "├────────────┼───────┼────────┼────────────┼─────────────┼───────┤\n"
                                    "│ 9999-12-31 │    11 │     22 │         33 │          44 │   110 │\n"
                                    "│ {} │     5 │      0 │          0 │           0 │     5 │\n"
                                    "└────────────┴───────┴────────┴────────────┴─────────────┴───────┘\n",
                                    today));
}

TEST_F(StatsCommandTest, WithoutDataCreatesTheDatabaseAndSaysSo) {
    EXPECT_EQ(StatsCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), "No token data for the last 7 days.\n");
    // Opening the queue is enough to create the database, while the configuration folder stays
    // absent because stats does not need it.
    EXPECT_TRUE(std::filesystem::exists(Core::ZentuPaths::DataDir() + "/queue.db"));
    EXPECT_FALSE(std::filesystem::exists(Core::ZentuPaths::ConfigDir()));
}

TEST_F(StatsCommandTest, OverflowingSumsAndUnreadableTimesPrintNothing) {
    const std::string today = DateTime::UtcNow().ToTimeText();
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Both batches carry the same time and so meet in one row, where the largest value plus 1 no
    // longer fits.
    Enqueue(today, max, 0, 0, 0);
    Enqueue(today, 1, 0, 0, 0);
    EXPECT_THROW(StatsCommand(MakeConsole()).RunAsync(), Core::OverflowError);
    // Nothing was printed, not even the table's top border, so the sums have to be finished before
    // the first line goes out.
    EXPECT_EQ(Output(), "");

    // Drops the batches of the case before; left in place, they would throw the same error and
    // hide what this case checks.
    std::filesystem::remove_all(Core::ZentuPaths::DataDir());
    Enqueue(today, max, 1, 0, 0);  // each column fits, their total does not
    EXPECT_THROW(StatsCommand(MakeConsole()).RunAsync(), Core::OverflowError);
    EXPECT_EQ(Output(), "");

    std::filesystem::remove_all(Core::ZentuPaths::DataDir());
    // The queue takes the text as it is; the failure comes only when the command reads it as a
    // time.
    Enqueue("yesterday", 1, 1, 1, 1);
    EXPECT_THROW(StatsCommand(MakeConsole()).RunAsync(), std::runtime_error);
    EXPECT_EQ(Output(), "");
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
