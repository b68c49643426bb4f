/*
 * Keeps a time as a count of ticks since the start of year 1 with a kind, and converts it to and
 * from calendar parts, ISO 8601 text and the process's time zone. Parsing reads the digits, has
 * FromParts check them and count the days, then moves a time with a written offset to UTC and on
 * to local time. Ticks hold the clock reading of their kind, so local ticks need an offset to name
 * an instant. That offset is stored when the value comes from an instant, and otherwise looked up
 * from the wall time. Range checks come before construction where failure is reported as an empty
 * result, because the constructor throws.
 */
#include "models/DateTime.hpp"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace ZentuTelemetry::Models {
namespace {

constexpr std::int64_t TicksPerMinute = 60 * DateTime::TicksPerSecond;

// Days from 0001-01-01 to the given proleptic Gregorian date (Howard Hinnant's days_from_civil,
// shifted from the Unix epoch).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, which puts the leap day last; January and February therefore
    // belong to the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March. The -3 wraps in unsigned arithmetic and still gives
    // month - 3: 1 April has month number 1, so (153 + 2) / 5 + 1 - 1 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 0001-01-01 the era is 0 and the day 306, giving -719162, which the next line shifts to
    // 0.
    const std::int64_t daysFromUnixEpoch = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return daysFromUnixEpoch + DateTime::UnixEpochTicks / DateTime::TicksPerDay;
}

struct Civil {
    int year;
    unsigned month;
    unsigned day;
};

// The inverse of DaysFromCivil; both must keep the same shifts and the same year starting in
// March.
Civil CivilFromDays(std::int64_t daysFromYearOne) {
    const std::int64_t z = daysFromYearOne - DateTime::UnixEpochTicks / DateTime::TicksPerDay + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month number from March: day 31 gives (155 + 2) / 153 = 1, which is April, and the next line
    // makes it day 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), m, d};
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool InRange(std::int64_t ticks) { return ticks >= 0 && ticks <= DateTime::MaxTicks; }

// Reads exactly `count` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // On failure pos stays where it was, though value may already hold part of the number, so
    // callers give up on false.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Offset of local wall time from UTC for a local wall-clock value: the offset that the time zone
// gives for the instant that this wall time denotes (mktime's choice for a repeated hour).
std::int64_t LocalOffsetSecondsAtLocal(std::int64_t localTicks) {
    // The ticks are never negative here, so plain division and remainder give the right day and
    // second.
    const std::int64_t seconds = localTicks / DateTime::TicksPerSecond;
    const std::int64_t days = seconds / 86'400;
    const std::int64_t secondOfDay = seconds % 86'400;
    const Civil civil = CivilFromDays(days);
    std::tm tm{};
    tm.tm_year = civil.year - 1900;
    tm.tm_mon = static_cast<int>(civil.month) - 1;
    tm.tm_mday = static_cast<int>(civil.day);
    tm.tm_hour = static_cast<int>(secondOfDay / 3600);
    tm.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    tm.tm_sec = static_cast<int>(secondOfDay % 60);
    // A negative value makes mktime decide from the zone's rules whether summer time applies.
    tm.tm_isdst = -1;
    const std::time_t instant = std::mktime(&tm);
    // mktime returns -1 on failure, but also for the second before the Unix epoch. Both cases look
    // the offset up as if the wall time were UTC.
    if (instant == static_cast<std::time_t>(-1)) {
        return LocalOffsetSecondsAtUtc(localTicks);
    }
    // mktime has filled this field with the offset it chose, in seconds east of UTC.
    return tm.tm_gmtoff;
}

}  // namespace

DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : ticks_(ticks), kind_(kind) {
    if (!InRange(ticks)) throw std::out_of_range("date and time outside the years 1 to 9999");
}

// The ticks are already local wall time; the offset is only kept beside them and does not move
// them.
DateTime::DateTime(std::int64_t ticks, DateTimeKind kind, std::int32_t offsetSeconds) : DateTime(ticks, kind) {
    offsetSeconds_ = offsetSeconds;
}

DateTime DateTime::UtcNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, TicksPerSecond>>>(sinceEpoch).count();
    return DateTime(UnixEpochTicks + ticks, DateTimeKind::Utc);
}

std::optional<DateTime> DateTime::FromParts(int year, int month, int day, int hour, int minute,
                                            int second, std::int64_t fractionTicks,
                                            DateTimeKind kind) {
    // The month is checked before DaysInMonth is called with it. Once all checks pass, the ticks
    // are in range and the constructor does not throw.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > DaysInMonth(year, static_cast<unsigned>(month)) || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fractionTicks < 0 ||
        fractionTicks >= TicksPerSecond) {
        return std::nullopt;
    }
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The LL factors keep the sum in 64 bits before it is scaled to ticks.
    const std::int64_t ticks = days * TicksPerDay + (hour * 3600LL + minute * 60LL + second) * TicksPerSecond + fractionTicks;
    return DateTime(ticks, kind);
}

// Accepts a date alone, which means midnight, or a date with hours and minutes; seconds, fraction
// and zone are optional. Text it cannot take gives an empty result.
std::optional<DateTime> DateTime::ParseIso8601(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    // The order within each condition matters: the bounds test must precede the read that also
    // advances pos.
    if (!ReadDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
        !ReadDigits(text, pos, 2, day)) {
        return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        ++pos;
        if (!ReadDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
            !ReadDigits(text, pos, 2, minute)) {
            return std::nullopt;
        }
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!ReadDigits(text, pos, 2, second)) return std::nullopt;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                ++pos;
                std::size_t digits = 0;
                std::int64_t scale = TicksPerSecond;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // Digits past the seventh are below the tick and are dropped.
                    if (scale > 1) {
                        // Each digit is worth a tenth of the one before: ".25" adds 2 * 1,000,000
                        // and 5 * 100,000, giving 2,500,000 ticks.
                        scale /= 10;
                        fraction += (text[pos] - '0') * scale;
                    }
                    ++pos;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
            }
        }
    }

    DateTimeKind kind = DateTimeKind::Unspecified;
    std::optional<std::int64_t> offsetMinutes;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
        kind = DateTimeKind::Utc;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int offsetHours = 0, offsetMins = 0;
        if (!ReadDigits(text, pos, 2, offsetHours)) return std::nullopt;
        // The colon is optional, so +02:00 and +0200 read alike.
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!ReadDigits(text, pos, 2, offsetMins)) return std::nullopt;
        if (offsetHours > 14 || offsetMins > 59) return std::nullopt;
        offsetMinutes = sign * (offsetHours * 60 + offsetMins);
        kind = DateTimeKind::Local;
    }
    // Anything left over refuses the whole text, including a zone after a date alone if more
    // follows it.
    if (pos != text.size()) return std::nullopt;

    // With a written offset the parts are neither UTC nor this machine's local time, so they stay
    // Unspecified until converted.
    const auto asWritten = FromParts(year, month, day, hour, minute, second, fraction,
                                     offsetMinutes ? DateTimeKind::Unspecified : kind);
    if (!asWritten) return std::nullopt;
    if (!offsetMinutes) return asWritten;

    // An offset east of UTC is ahead of it, so it is subtracted: 12:00+02:00 is 10:00 UTC.
    const std::int64_t utcTicks = asWritten->Ticks() - *offsetMinutes * TicksPerMinute;
    // A valid written time can still denote an instant out of range: 0001-01-01T00:00+01:00 falls
    // before year 1.
    if (!InRange(utcTicks)) return std::nullopt;
    const auto offset = static_cast<std::int32_t>(LocalOffsetSecondsAtUtc(utcTicks));
    // The written offset is replaced by the zone's own: where that is +01:00, 12:00+02:00 becomes
    // 11:00 with offset 3600.
    const std::int64_t localTicks = utcTicks + offset * TicksPerSecond;
    if (!InRange(localTicks)) return std::nullopt;
    return DateTime(localTicks, DateTimeKind::Local, offset);
}

std::int64_t DateTime::UtcTicks() const {
    if (kind_ == DateTimeKind::Utc) return ticks_;
    // The stored offset goes first because wall time alone cannot tell the two passes of a
    // repeated hour apart when clocks go back.
    if (offsetSeconds_ != NoOffset) return ticks_ - offsetSeconds_ * TicksPerSecond;
    // An Unspecified time is read as local wall time here, like a Local one without a stored
    // offset. The result is a bare count and may lie outside the range.
    return ticks_ - LocalOffsetSecondsAtLocal(ticks_) * TicksPerSecond;
}

DateTime DateTime::ToLocalTime() const {
    const std::optional<DateTime> local = ToLocalTimeInRange();
    if (!local) throw std::out_of_range("date and time outside the years 1 to 9999");
    return *local;
}

// For callers that must handle times at the edge of the range without an exception; a Local value
// comes back unchanged, even without a stored offset.
std::optional<DateTime> DateTime::ToLocalTimeInRange() const {
    if (kind_ == DateTimeKind::Local) return *this;
    const std::int64_t utc = UtcTicks();
    const auto offset = static_cast<std::int32_t>(LocalOffsetSecondsAtUtc(utc));
    const std::int64_t local = utc + offset * TicksPerSecond;
    if (!InRange(local)) return std::nullopt;
    return DateTime(local, DateTimeKind::Local, offset);
}

std::string DateTime::ToDateText() const {
    const Civil civil = CivilFromDays(ticks_ / TicksPerDay);
    return fmt::format("{:04}-{:02}-{:02}", civil.year, civil.month, civil.day);
}

std::string DateTime::ToTimeText() const {
    const std::int64_t ticksOfDay = ticks_ % TicksPerDay;
    const std::int64_t secondOfDay = ticksOfDay / TicksPerSecond;
    // The fraction is padded to seven digits, one tick being the last place, so parsing the text
    // loses nothing of it.
    std::string text = fmt::format("{}T{:02}:{:02}:{:02}.{:07}", ToDateText(), secondOfDay / 3600,
                                   secondOfDay / 60 % 60, secondOfDay % 60, ticksOfDay % TicksPerSecond);
    switch (kind_) {
    case DateTimeKind::Utc:
        text += 'Z';
        break;
    case DateTimeKind::Local: {
        // The text holds whole minutes, so any seconds in the offset are dropped.
        const std::int64_t offset = (offsetSeconds_ != NoOffset ? offsetSeconds_ : LocalOffsetSecondsAtLocal(ticks_)) / 60;
        // The sign is written separately, since division and remainder of a negative offset would
        // both be negative: -19800 seconds become -330 minutes and "-05:30".
        const std::int64_t magnitude = offset < 0 ? -offset : offset;
        text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
        break;
    }
    // Without a suffix the text is read back as Unspecified.
    case DateTimeKind::Unspecified:
        break;
    }
    return text;
}

std::int64_t LocalOffsetSecondsAtUtc(std::int64_t utcTicks) {
    // Rounds down, not toward zero: one tick before the Unix epoch divides to 0 with a negative
    // remainder, so 1 is taken off and the second is -1.
    const std::time_t instant = static_cast<std::time_t>((utcTicks - DateTime::UnixEpochTicks) / DateTime::TicksPerSecond -
                                                         ((utcTicks - DateTime::UnixEpochTicks) % DateTime::TicksPerSecond < 0 ? 1 : 0));
    std::tm tm{};
    // If the C library cannot convert the instant, local time is treated as equal to UTC.
    if (localtime_r(&instant, &tm) == nullptr) return 0;
    return tm.tm_gmtoff;
}

}  // namespace ZentuTelemetry::Models
