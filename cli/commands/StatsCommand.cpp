#include "cli/commands/StatsCommand.hpp"

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/NumberText.hpp"
#include "core/Errors.hpp"
#include "core/queue/SyncQueue.hpp"
#include "models/DateTime.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Models::DateTime;
using Platform::Terminal::Console;
using Platform::Terminal::Fit;
using Platform::Terminal::Justify;

constexpr std::int64_t WindowDays = 7;

// Input, output, cache read, cache write.
using Sums = std::array<std::int64_t, 4>;

std::int64_t Add(std::int64_t a, std::int64_t b, const std::string& day) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        throw Core::OverflowError(fmt::format("the token sum of {} is beyond the signed 64-bit range", day));
    }
    return sum;
}

// The local calendar day a period started on: "Z" times are moved to the machine's zone, offset
// times are already local, times without a zone keep the date they show. A "Z" time at the very
// edge of the calendar may have no local form; it keeps the date it shows, as the reader took it.
std::string LocalDay(const std::string& periodStart) {
    const std::optional<DateTime> start = DateTime::ParseIso8601(periodStart);
    if (!start) throw std::runtime_error(fmt::format("PeriodStart \"{}\" is not a date and time", periodStart));
    if (start->Kind() != Models::DateTimeKind::Utc) return start->ToDateText();
    return start->ToLocalTimeInRange().value_or(*start).ToDateText();
}

std::string Cell(std::int64_t value) { return Console::Escape(GroupedNumber(value)); }

}  // namespace

StatsCommand::StatsCommand(Console& console) : console_(console) {}

std::int32_t StatsCommand::RunAsync() {
    std::vector<Models::SyncBatch> batches;
    {
        Core::Queue::SyncQueue queue;
        const DateTime cutoff(DateTime::UtcNow().Ticks() - WindowDays * DateTime::TicksPerDay, Models::DateTimeKind::Utc);
        batches = queue.GetBatchesSince(cutoff.ToTimeText());
    }

    // "yyyy-MM-dd" orders like the days themselves.
    std::map<std::string, Sums, std::greater<>> days;
    for (const Models::SyncBatch& batch : batches) {
        const std::string day = LocalDay(batch.PeriodStart);
        Sums& sums = days[day];
        sums[0] = Add(sums[0], batch.InputTokens, day);
        sums[1] = Add(sums[1], batch.OutputTokens, day);
        sums[2] = Add(sums[2], batch.CacheReadTokens, day);
        sums[3] = Add(sums[3], batch.CacheWriteTokens, day);
    }

    Platform::Terminal::Table table;
    table.AddColumn("Date", Justify::Left, Fit::Whole)
        .AddColumn("Input", Justify::Right, Fit::Whole)
        .AddColumn("Output", Justify::Right, Fit::Whole)
        .AddColumn("Cache Read", Justify::Right, Fit::Whole)
        .AddColumn("Cache Write", Justify::Right, Fit::Whole)
        .AddColumn("Total", Justify::Right, Fit::Whole);
    for (const auto& [day, sums] : days) {
        const std::int64_t total = Add(Add(Add(sums[0], sums[1], day), sums[2], day), sums[3], day);
        table.AddRow({Console::Escape(day), Cell(sums[0]), Cell(sums[1]), Cell(sums[2]), Cell(sums[3]),
                      "[bold]" + Cell(total) + "[/]"});
    }

    if (table.RowCount() > 0) {
        console_.Write(table);
    } else {
        console_.MarkupLine("[dim]No token data for the last 7 days.[/]");
    }
    return 0;
}

}  // namespace ZentuTelemetry::Cli::Commands
