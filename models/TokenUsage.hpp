#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/DateTime.hpp"

namespace ZentuTelemetry::Models {

/// The usage of one assistant message in a Claude Code log.
struct TokenUsage {
    /// The agent label of the daemon run; none when the configuration has none.
    std::optional<std::string> Agent;
    std::int64_t InputTokens;
    std::int64_t OutputTokens;
    std::int64_t CacheReadTokens;
    std::int64_t CacheWriteTokens;
    DateTime Timestamp;
};

}  // namespace ZentuTelemetry::Models
