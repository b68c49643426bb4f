// What the ISO 8601 reader accepts is a time in the years 1 to 9999 whose round-trip text reads
// back to the same value: the same ticks and kind (for local times the same instant), and whose
// date text can be written. Run in a zone with summer time so that local times cross its changes.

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A zone by rule alone: the time text holds offsets in whole minutes, which the mean times of
    // the zone files' early years (+00:53:28 in Berlin) are not.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<DateTime> value;
    try {
        value = DateTime::ParseIso8601(text);
    } catch (const std::exception&) {
        Fail("the reader threw", text);
    }
    if (!value) return 0;
    if (value->Ticks() < 0 || value->Ticks() > DateTime::MaxTicks) Fail("a time outside the years 1 to 9999", text);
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
    return 0;
}
