// What the ISO 8601 reader accepts is a time in the years 1 to 9999 whose round-trip text reads
// back to the same value: the same ticks and kind (for local times the same instant), and whose
// date text can be written. Beside the round trip, which cannot see a calendar that is wrong both
// ways, a reading of the text by its grammar and a calendar of this file's own say which texts are
// times and which ticks they stand for. Run in a zone with summer time so that local times cross
// its changes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "models/DateTime.hpp"

namespace {

using ZentuTelemetry::Models::DateTime;
using ZentuTelemetry::Models::DateTimeKind;

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "property broken: %s for \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool IsLeap(std::int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Days from 0001-01-01 by counting whole years, then whole months of the year.
std::int64_t DaysSinceYearOne(std::int64_t year, int month, int day) {
    static constexpr int DaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const std::int64_t past = year - 1;
    return past * 365 + past / 4 - past / 100 + past / 400 + DaysBeforeMonth[month - 1] + (month > 2 && IsLeap(year)) +
           day - 1;
}

int DaysInMonth(std::int64_t year, int month) {
    if (month == 2) return IsLeap(year) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// A text read by the grammar: date, optional time, optional zone.
struct Reading {
    std::int64_t WrittenTicks = 0;  // the date and time as written, on the calendar above
    DateTimeKind Kind = DateTimeKind::Unspecified;
    std::optional<std::int64_t> OffsetMinutes;
};

class Grammar {
public:
    explicit Grammar(std::string_view text) : text_(text) {}

    std::optional<Reading> Read() {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::int64_t fraction = 0;
        if (!Number(4, year) || !Take('-') || !Number(2, month) || !Take('-') || !Number(2, day)) return std::nullopt;
        if (Take('T') || Take(' ')) {
            if (!Number(2, hour) || !Take(':') || !Number(2, minute)) return std::nullopt;
            if (Take(':')) {
                if (!Number(2, second)) return std::nullopt;
                if (Take('.') || Take(',')) {
                    const std::size_t first = at_;
                    std::string digits;
                    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') digits += text_[at_++];
                    if (at_ == first) return std::nullopt;
                    // Seven digits make the ticks; what follows is below one tick.
                    digits.resize(7, '0');
                    fraction = std::strtoll(digits.c_str(), nullptr, 10);
                }
            }
        }
        Reading reading;
        if (Take('Z')) {
            reading.Kind = DateTimeKind::Utc;
        } else if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
            const bool west = text_[at_++] == '-';
            int hours = 0, minutes = 0;
            if (!Number(2, hours)) return std::nullopt;
            (void)Take(':');
            if (!Number(2, minutes) || hours > 14 || minutes > 59) return std::nullopt;
            reading.OffsetMinutes = (west ? -1 : 1) * (hours * 60 + minutes);
            reading.Kind = DateTimeKind::Local;
        }
        if (at_ != text_.size()) return std::nullopt;
        if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
            minute > 59 || second > 59) {
            return std::nullopt;
        }
        const std::int64_t seconds = DaysSinceYearOne(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second;
        reading.WrittenTicks = seconds * DateTime::TicksPerSecond + fraction;
        return reading;
    }

private:
    bool Take(char c) {
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    bool Number(std::size_t digits, int& value) {
        value = 0;
        for (std::size_t k = 0; k < digits; ++k, ++at_) {
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') return false;
            value = value * 10 + (text_[at_] - '0');
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The zone's offset at an instant, asked of the C library directly.
std::int64_t OffsetSecondsAt(std::int64_t utcTicks) {
    const std::int64_t sinceEpoch = utcTicks - DateTime::UnixEpochTicks;
    std::time_t instant = static_cast<std::time_t>(sinceEpoch / DateTime::TicksPerSecond);
    if (sinceEpoch % DateTime::TicksPerSecond < 0) --instant;
    std::tm fields{};
    if (localtime_r(&instant, &fields) == nullptr) std::abort();
    return fields.tm_gmtoff;
}

bool InCalendar(std::int64_t ticks) { return ticks >= 0 && ticks <= DateTime::MaxTicks; }

// The value the text stands for: UTC and unspecified times as written, an offset's instant in
// local time; none when the text is no time or the instant or its local time leave the calendar.
struct Expected {
    std::int64_t Ticks;
    std::int64_t UtcTicks;
    DateTimeKind Kind;
};

std::optional<Expected> ExpectedValue(std::string_view text) {
    const std::optional<Reading> reading = Grammar(text).Read();
    if (!reading || !InCalendar(reading->WrittenTicks)) return std::nullopt;
    if (!reading->OffsetMinutes) return Expected{reading->WrittenTicks, reading->WrittenTicks, reading->Kind};
    const std::int64_t utc = reading->WrittenTicks - *reading->OffsetMinutes * 60 * DateTime::TicksPerSecond;
    if (!InCalendar(utc)) return std::nullopt;
    const std::int64_t local = utc + OffsetSecondsAt(utc) * DateTime::TicksPerSecond;
    if (!InCalendar(local)) return std::nullopt;
    return Expected{local, utc, DateTimeKind::Local};
}

// A text in the reader's forms made from the bytes, so that mutation meets every day of the
// calendar and not only the few that a seed spells out: fields run a little past their ranges.
std::string FormedText(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider bytes(data, size);
    std::string text;
    auto field = [&](int value, int width) {
        const std::string digits = std::to_string(value);
        text.append(static_cast<std::size_t>(width) - std::min<std::size_t>(digits.size(), width), '0').append(digits);
    };
    field(bytes.ConsumeIntegralInRange(0, 9999), 4);
    text += '-';
    field(bytes.ConsumeIntegralInRange(0, 13), 2);
    text += '-';
    field(bytes.ConsumeIntegralInRange(0, 32), 2);
    const int parts = bytes.ConsumeIntegralInRange(0, 3);
    if (parts > 0) {
        text += bytes.ConsumeBool() ? 'T' : ' ';
        field(bytes.ConsumeIntegralInRange(0, 24), 2);
        text += ':';
        field(bytes.ConsumeIntegralInRange(0, 60), 2);
    }
    if (parts > 1) {
        text += ':';
        field(bytes.ConsumeIntegralInRange(0, 60), 2);
    }
    if (parts > 2) {
        text += bytes.ConsumeBool() ? '.' : ',';
        field(bytes.ConsumeIntegralInRange(0, 9'999'999), bytes.ConsumeIntegralInRange(1, 9));
    }
    switch (bytes.ConsumeIntegralInRange(0, 2)) {
    case 1: text += 'Z'; break;
    case 2:
        text += bytes.ConsumeBool() ? '-' : '+';
        field(bytes.ConsumeIntegralInRange(0, 15), 2);
        if (bytes.ConsumeBool()) text += ':';
        field(bytes.ConsumeIntegralInRange(0, 60), 2);
        break;
    default: break;
    }
    return text;
}

void Check(std::string_view text) {
    std::optional<DateTime> value;
    try {
        value = DateTime::ParseIso8601(text);
    } catch (const std::exception&) {
        Fail("the reader threw", text);
    }
    const std::optional<Expected> expected = ExpectedValue(text);
    if (value.has_value() != expected.has_value()) Fail(value ? "a text that is no time was read" : "a time was refused", text);
    if (!value) return;
    if (value->Kind() != expected->Kind) Fail("a time of the wrong kind", text);
    if (value->Ticks() != expected->Ticks) Fail("a time on another day or hour than the calendar's", text);
    if (value->Kind() == DateTimeKind::Local && value->UtcTicks() != expected->UtcTicks) Fail("a time at another instant", text);

    std::string timeText;
    try {
        timeText = value->ToTimeText();
        (void)value->ToDateText();
    } catch (const std::exception&) {
        Fail("an accepted time cannot be written", text);
    }
    const std::optional<DateTime> again = DateTime::ParseIso8601(timeText);
    if (!again) Fail("the written text is not read back", timeText);
    if (again->Kind() != value->Kind()) Fail("the kind changed", timeText);
    if (value->Kind() == DateTimeKind::Local ? again->UtcTicks() != value->UtcTicks() : again->Ticks() != value->Ticks()) {
        Fail("the time changed", timeText);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone by rule alone: the time text holds offsets in whole minutes, which the mean times of
    // the zone files' early years (+00:53:28 in Berlin) are not.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Check(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(FormedText(data, size));
    return 0;
}
