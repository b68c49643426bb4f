#pragma once
// A calendar date and time of day with 100 ns precision and a kind, the time values of the system.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Models {

enum class DateTimeKind { Unspecified, Utc, Local };

/// Ticks of 100 ns since 0001-01-01T00:00:00 of the value's own clock (UTC, local wall time or
/// unspecified), years 1 to 9999.
class DateTime {
public:
    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;
    /// Ticks of 1970-01-01T00:00:00.
    static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;
    /// Ticks of 9999-12-31T23:59:59.9999999.
    static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;

    /// Throws std::out_of_range when ticks lie outside the years 1 to 9999.
    DateTime(std::int64_t ticks, DateTimeKind kind);

    /// The current time from the clock, of UTC kind.
    static DateTime UtcNow();
    /// Builds a value from its calendar fields; nullopt when a field is out of range.
    static std::optional<DateTime> FromParts(int year, int month, int day, int hour, int minute,
                                             int second, std::int64_t fractionTicks,
                                             DateTimeKind kind);

    /// Reads an ISO 8601 date and time ("2025-01-02", "2025-01-02T03:04", "2025-01-02 03:04:05.123",
    /// each optionally followed by "Z" or an offset "+hh:mm"/"-hh:mm"). "Z" gives UTC as written, an
    /// offset gives the same instant in local time, marked local, no zone gives unspecified.
    /// nullopt when the text is no such date and time.
    static std::optional<DateTime> ParseIso8601(std::string_view text);

    std::int64_t Ticks() const { return ticks_; }
    DateTimeKind Kind() const { return kind_; }

    /// The instant as UTC ticks: local values are converted with the machine's time zone (a local
    /// value made from an instant gives that instant back), unspecified ones are taken as local time.
    std::int64_t UtcTicks() const;
    /// The same instant as local wall time, marked local (a local value is returned unchanged).
    /// Throws std::out_of_range when that wall time lies outside the years 1 to 9999.
    DateTime ToLocalTime() const;
    /// As ToLocalTime, but none when the wall time lies outside the years 1 to 9999: a UTC time in
    /// the calendar's last hours east of UTC, or in its first hours west of it.
    std::optional<DateTime> ToLocalTimeInRange() const;

    /// The round-trip time text: "yyyy-MM-ddTHH:mm:ss.fffffff" followed by "Z" for UTC, the local
    /// offset of that instant ("+hh:mm"/"-hh:mm") for local, nothing for unspecified.
    std::string ToTimeText() const;
    /// "yyyy-MM-dd" of the value's own calendar date.
    std::string ToDateText() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    static constexpr std::int32_t NoOffset = std::numeric_limits<std::int32_t>::min();

    DateTime(std::int64_t ticks, DateTimeKind kind, std::int32_t offsetSeconds);

    std::int64_t ticks_;
    DateTimeKind kind_;
    // For a local value made from an instant, that instant's offset from UTC: a wall time in the
    // hour that repeats when clocks go back cannot tell its two instants apart by itself.
    std::int32_t offsetSeconds_ = NoOffset;
};

/// The local time zone's offset from UTC, in seconds, at the given UTC instant (ticks).
std::int64_t LocalOffsetSecondsAtUtc(std::int64_t utcTicks);

}  // namespace ZentuTelemetry::Models
