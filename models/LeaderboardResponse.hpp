#pragma once

#include <optional>
#include <vector>

#include "models/LeaderboardEntry.hpp"

namespace ZentuTelemetry::Models {

/// The leaderboard reply. A reply may leave the list, or one of its elements, without a value.
struct LeaderboardResponse {
    std::optional<std::vector<std::optional<LeaderboardEntry>>> Entries;
};

}  // namespace ZentuTelemetry::Models
