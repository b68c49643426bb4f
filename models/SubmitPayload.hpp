#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ZentuTelemetry::Models {

/// The body of one upload. Every text may be without a value (a configuration without `UserId`,
/// a batch without a project name); such a member is written as null.
struct SubmitPayload {
    std::optional<std::string> UserId;
    std::optional<std::string> Agent;
    std::int64_t InputTokens;
    std::int64_t OutputTokens;
    std::int64_t CacheReadTokens;
    std::int64_t CacheWriteTokens;
    std::optional<std::string> PeriodStart;
    std::optional<std::string> PeriodEnd;
    std::optional<std::string> ClientVersion;
    std::optional<std::string> RepoName = std::nullopt;
};

}  // namespace ZentuTelemetry::Models
