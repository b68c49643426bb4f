#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ZentuTelemetry::Core::Config {

/// The user's configuration, saved whole as config.json. Any text read from a file may be none.
struct AppConfig {
    std::int32_t Version;
    std::optional<std::string> UserId;
    bool ShareGlobal;
    bool ShareRepoName;
    std::int32_t SyncIntervalMinutes;
    std::optional<std::string> Agent;
    std::optional<std::string> BackendUrl;
    std::optional<std::string> CreatedAt;
    std::optional<std::string> LastSyncAt;

    /// The base URL of a new configuration. The name lies under a domain reserved for examples, so
    /// it can never belong to a stranger: uploads to it fail and are retried until the user sets
    /// the real backend.
    static constexpr const char* DefaultBackendUrl = "https://leaderboard.zentu.example";

    /// A new configuration: version 1, a random user id, sharing as given, the interval as given,
    /// agent "claude-code", the default backend, created now (UTC), never synced.
    static AppConfig New(bool shareGlobal = false, std::int32_t syncIntervalMinutes = 5);

    AppConfig WithLastSyncAt(std::optional<std::string> lastSyncAt) const;
    AppConfig WithShareGlobal(bool shareGlobal) const;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace ZentuTelemetry::Core::Config
