#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ZentuTelemetry::Models {

/// One leaderboard row as the backend sends it.
struct LeaderboardEntry {
    std::int32_t Rank;
    std::optional<std::string> UserId;
    std::int64_t TotalTokens;
    std::optional<std::string> RepoName;
};

}  // namespace ZentuTelemetry::Models
