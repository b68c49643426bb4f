#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ZentuTelemetry::Models {

/// The sums of the usages found in one pass over one log file: the unit that is queued and uploaded.
struct SyncBatch {
    std::optional<std::string> Agent;
    std::int64_t InputTokens;
    std::int64_t OutputTokens;
    std::int64_t CacheReadTokens;
    std::int64_t CacheWriteTokens;
    /// Time text of the first usage of the pass, in file order.
    std::string PeriodStart;
    /// Time text of the last usage of the pass, in file order.
    std::string PeriodEnd;
    std::optional<std::string> RepoName;
};

}  // namespace ZentuTelemetry::Models
