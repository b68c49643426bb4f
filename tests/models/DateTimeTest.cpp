/*
 * Checks how DateTime writes, reads and converts times by comparing exact texts and tick counts.
 * The fixture sets the process's time zone before each test, so local values get known offsets.
 * Most tests parse an ISO text and then compare its time text, its ticks or its local form with a
 * value worked out by hand. The zone is state shared by the whole process: the last test switches
 * it for each case, and later tests rely on the fixture to set it again.
 */
#include "models/DateTime.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Models {
namespace {

class DateTimeTest : public ::testing::Test {
protected:
    // A zone with a half-hour offset and daylight saving time, to catch sign and minute mistakes.
    void SetUp() override {
        // The last argument makes setenv replace a TZ that is already set, so the machine's own
        // zone cannot change the expected offsets.
        setenv("TZ", "America/St_Johns", 1);
        // The C library keeps the zone it read earlier; tzset makes it read TZ again.
        tzset();
    }
};

TEST_F(DateTimeTest, TimeTextHasSevenDigitsAndTheKindsSuffix) {
    // The seventh argument counts ticks of 100 ns: 1'230'000 of them are 0.123 s, written with
    // seven digits as .1230000.
    const auto utc = DateTime::FromParts(2026, 1, 2, 3, 4, 5, 1'230'000, DateTimeKind::Utc);
    EXPECT_EQ(utc->ToTimeText(), "2026-01-02T03:04:05.1230000Z");
    const auto plain = DateTime::FromParts(1, 1, 1, 0, 0, 0, 0, DateTimeKind::Unspecified);
    EXPECT_EQ(plain->ToTimeText(), "0001-01-01T00:00:00.0000000");
    const auto winter = DateTime::FromParts(2026, 1, 2, 3, 4, 5, 0, DateTimeKind::Local);
    EXPECT_EQ(winter->ToTimeText(), "2026-01-02T03:04:05.0000000-03:30");
    // The same clock time as in winter gets another offset, so the offset must be looked up for
    // the date and not once for the zone.
    const auto summer = DateTime::FromParts(2026, 7, 2, 3, 4, 5, 0, DateTimeKind::Local);
    EXPECT_EQ(summer->ToTimeText(), "2026-07-02T03:04:05.0000000-02:30");
    EXPECT_EQ(DateTime(DateTime::MaxTicks, DateTimeKind::Utc).ToTimeText(), "9999-12-31T23:59:59.9999999Z");
}

TEST_F(DateTimeTest, ReadsIsoFormsWithTheirKinds) {
    struct Case {
        const char* text;
        const char* timeText;  // nullptr: not a date and time
    };
    // Digits past the seventh are cut, not rounded: .123456789 gives .1234567. An offset is taken
    // off first and the local one then applied: 03:04:05.5+01:00 is 02:04:05.5 UTC, which is
    // 22:34:05.5 the evening before at -03:30. The last case is refused because its instant lies
    // one hour before the first tick of year 1.
    const Case cases[] = {
        {"2026-01-02T03:04:05.123Z", "2026-01-02T03:04:05.1230000Z"},
        {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05.0000000Z"},
        {"2026-01-02T03:04Z", "2026-01-02T03:04:00.0000000Z"},
        {"2026-01-02 03:04:05.123456789", "2026-01-02T03:04:05.1234567"},
        {"2026-01-02", "2026-01-02T00:00:00.0000000"},
        // An offset gives the same instant in local time (here UTC-03:30 in winter).
        {"2026-01-02T03:04:05+00:00", "2026-01-01T23:34:05.0000000-03:30"},
        {"2026-01-02T03:04:05.5+01:00", "2026-01-01T22:34:05.5000000-03:30"},
        {"2026-07-02T12:00:00-02:30", "2026-07-02T12:00:00.0000000-02:30"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.0000000Z"},
        {"", nullptr},
        {"yesterday", nullptr},
        {"2026-13-01", nullptr},
        {"2025-02-29", nullptr},
        {"2026-01-02T24:00:00", nullptr},
        {"2026-01-02T03:04:05.Z", nullptr},
        {"2026-01-02T03:04:05Zjunk", nullptr},
        {"0000-01-01", nullptr},
        {"0001-01-01T00:00:00+01:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto value = DateTime::ParseIso8601(c.text);
        if (c.timeText == nullptr) {
            EXPECT_FALSE(value.has_value());
        } else {
            // Stops the test before an empty optional is dereferenced below; the cases after it
            // are then not run.
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(value->ToTimeText(), c.timeText);
        }
    }
}

// A year divisible by 100 is a leap year only when 400 divides it too. The round trip alone
// would not see a calendar that is wrong both ways, so the days between dates are counted too.
TEST_F(DateTimeTest, TheCenturyRuleDecidesTheLeapDay) {
    struct Case {
        const char* text;
        bool read;
        const char* nextDay;  // the date text of the value one day later
    };
    const Case cases[] = {
        {"1900-02-29", false, nullptr},         {"2100-02-29T00:00:00Z", false, nullptr},
        {"1900-02-28", true, "1900-03-01"},     {"2000-02-29", true, "2000-03-01"},
        {"2400-02-29T12:00:00Z", true, "2400-03-01"}, {"1600-02-29", true, "1600-03-01"},
        {"2000-02-28", true, "2000-02-29"},     {"0004-02-29", true, "0004-03-01"},
        {"9996-02-29", true, "9996-03-01"},     {"9900-02-29", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DateTime> value = DateTime::ParseIso8601(c.text);
        ASSERT_EQ(value.has_value(), c.read);
        // A refused text has no next day, and its nextDay is null.
        if (!value) continue;
        // Steps by ticks instead of by calendar fields, so the date text comes from the conversion
        // of ticks back to a date: 1900-02-28 plus one day must give 1900-03-01.
        EXPECT_EQ(DateTime(value->Ticks() + DateTime::TicksPerDay, value->Kind()).ToDateText(), c.nextDay);
    }
    // Days from the first day of the calendar, counted by hand: 365 a year and 97 leap days in 400.
    const auto days = [](const char* text) { return DateTime::ParseIso8601(text)->Ticks() / DateTime::TicksPerDay; };
    EXPECT_EQ(days("0001-01-01"), 0);
    EXPECT_EQ(days("0401-01-01"), 400 * 365 + 97);
    // The years 1801 to 1900 hold 25 multiples of four, but 1900 is not a leap year, so 24 leap
    // days. The next line covers 1901 to 2000, where 2000 counts and makes it 25.
    EXPECT_EQ(days("1901-01-01") - days("1801-01-01"), 100 * 365 + 24);
    EXPECT_EQ(days("2001-01-01") - days("1901-01-01"), 100 * 365 + 25);
    // Ties the epoch constant to the parser's own day count, so the two cannot drift apart.
    EXPECT_EQ(days("1970-01-01") * DateTime::TicksPerDay, DateTime::UnixEpochTicks);
    EXPECT_EQ(days("2000-03-01") - days("2000-02-28"), 2);
    EXPECT_EQ(days("1900-03-01") - days("1900-02-28"), 1);
    EXPECT_EQ(DateTime::ParseIso8601("9999-12-31T23:59:59.9999999")->Ticks(), DateTime::MaxTicks);
}

TEST_F(DateTimeTest, TheRepeatedHourKeepsTheOffsetOfItsInstant) {
    // Clocks go back from 02:00 -02:30 to 01:00 -03:30, so 01:30 local happens twice.
    const char* const first = "2026-11-01T01:30:00.0000000-02:30";
    const char* const second = "2026-11-01T01:30:00.0000000-03:30";
    EXPECT_EQ(DateTime::ParseIso8601(first)->ToTimeText(), first);
    EXPECT_EQ(DateTime::ParseIso8601(second)->ToTimeText(), second);
    // 05:00 UTC less 03:30 is 01:30, after the change at 04:30 UTC, so this is the second 01:30.
    EXPECT_EQ(DateTime::ParseIso8601("2026-11-01T05:00:00Z")->ToLocalTime().ToTimeText(), second);
    EXPECT_EQ(DateTime::ParseIso8601(second)->UtcTicks(), DateTime::ParseIso8601("2026-11-01T05:00:00Z")->Ticks());
}

TEST_F(DateTimeTest, ALocalTimeInTheRepeatedHourKeepsTheOffsetOfItsInstant) {
    // On 2026-11-01 the local hour from 01:00 runs twice: first at -02:30, then at -03:30.
    struct Case {
        const char* text;
        const char* utcText;
        const char* localText;
    };
    // The first two instants are an hour apart and both read 01:30 locally: 04:00 less 02:30, and
    // 05:00 less 03:30. Only the offset tells them apart.
    const Case cases[] = {
        {"2026-11-01T04:00:00+00:00", "2026-11-01T04:00:00.0000000Z", "2026-11-01T01:30:00.0000000-02:30"},
        {"2026-11-01T05:00:00+00:00", "2026-11-01T05:00:00.0000000Z", "2026-11-01T01:30:00.0000000-03:30"},
        {"2026-11-01T01:30:00-03:30", "2026-11-01T05:00:00.0000000Z", "2026-11-01T01:30:00.0000000-03:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto local = DateTime::ParseIso8601(c.text);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->ToTimeText(), c.localText);
        EXPECT_EQ(DateTime(local->UtcTicks(), DateTimeKind::Utc).ToTimeText(), c.utcText);
        const auto fromUtc = DateTime::ParseIso8601(c.utcText)->ToLocalTime();
        EXPECT_EQ(fromUtc.ToTimeText(), c.localText);
        // Reading an offset and converting from UTC must end in equal values, not just in equal
        // texts.
        EXPECT_EQ(fromUtc, *local);
    }
}

TEST_F(DateTimeTest, KindsSurviveParsing) {
    EXPECT_EQ(DateTime::ParseIso8601("2026-01-02T03:04:05Z")->Kind(), DateTimeKind::Utc);
    // Even a zero offset gives a Local value; it is the Z that gives Utc.
    EXPECT_EQ(DateTime::ParseIso8601("2026-01-02T03:04:05+00:00")->Kind(), DateTimeKind::Local);
    EXPECT_EQ(DateTime::ParseIso8601("2026-01-02T03:04:05")->Kind(), DateTimeKind::Unspecified);
}

TEST_F(DateTimeTest, UtcNowEndsInZ) {
    const std::string text = DateTime::UtcNow().ToTimeText();
    // Ten characters of date, the T, eight of time, the point, seven digits and the Z make 28.
    EXPECT_EQ(text.size(), 28u);
    EXPECT_EQ(text.back(), 'Z');
}

TEST_F(DateTimeTest, LocalDayOfUtcAndOffsetTimes) {
    // 02:00 UTC is 22:30 of the day before in this zone, while 05:00 UTC is already 01:30 of the
    // same day.
    EXPECT_EQ(DateTime::ParseIso8601("2026-01-02T02:00:00Z")->ToLocalTime().ToDateText(), "2026-01-01");
    EXPECT_EQ(DateTime::ParseIso8601("2026-01-02T05:00:00Z")->ToLocalTime().ToDateText(), "2026-01-02");
}

// The reader takes every "Z" time of the years 1 to 9999, but near the calendar's edges the local
// form of some of them does not exist.
TEST_F(DateTimeTest, LocalFormsBeyondTheCalendarAreNone) {
    struct Case {
        const char* zone;
        const char* text;
        const char* localDate;  // nullptr: no local form
    };
    // Tokyo is nine hours ahead, so 14:59:59.9999999 UTC lands on the calendar's last tick and
    // 15:00 would already be in year 10000. St. John's is behind UTC, so there the first hours of
    // year 1 have no local form.
    const Case cases[] = {
        {"Asia/Tokyo", "9999-12-31T23:30:00Z", nullptr},
        {"Asia/Tokyo", "9999-12-31T14:59:59.9999999Z", "9999-12-31"},
        {"Asia/Tokyo", "9999-12-31T15:00:00Z", nullptr},
        {"Asia/Tokyo", "0001-01-01T00:30:00Z", "0001-01-01"},
        {"America/St_Johns", "0001-01-01T00:30:00Z", nullptr},
        {"America/St_Johns", "9999-12-31T23:30:00Z", "9999-12-31"},
        {"UTC", "9999-12-31T23:59:59.9999999Z", "9999-12-31"},
        {"UTC", "0001-01-01T00:00:00Z", "0001-01-01"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        const std::optional<DateTime> utc = DateTime::ParseIso8601(c.text);
        ASSERT_TRUE(utc) << c.text;
        const std::optional<DateTime> local = utc->ToLocalTimeInRange();
        if (c.localDate == nullptr) {
            EXPECT_FALSE(local) << c.zone << " " << c.text;
            // The two conversions must agree on the limits: where one returns nothing, the other
            // throws.
            EXPECT_THROW(utc->ToLocalTime(), std::out_of_range) << c.zone << " " << c.text;
        } else {
            ASSERT_TRUE(local) << c.zone << " " << c.text;
            EXPECT_EQ(local->ToDateText(), c.localDate) << c.zone << " " << c.text;
            // Conversion changes the clock reading, never the instant.
            EXPECT_EQ(local->UtcTicks(), utc->Ticks()) << c.zone << " " << c.text;
        }
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Models
