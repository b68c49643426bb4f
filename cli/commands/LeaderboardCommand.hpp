#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "models/LeaderboardResponse.hpp"
#include "platform/terminal/Console.hpp"

namespace ZentuTelemetry::Cli::Commands {

/// `zentu leaderboard`: the backend's leaderboard as a table with the user's own rows
/// highlighted, or a hint whenever it cannot be shown.
class LeaderboardCommand {
public:
    LeaderboardCommand() = delete;

    /// The whole request, from connecting to the last byte of the body.
    static constexpr std::chrono::seconds Timeout{10};
    /// Where the hint points the user.
    static constexpr const char* WebAddress = "https://zentu.example";

    /// Loads (or creates) the configuration, GETs BackendUrl + "/v1/leaderboard" and writes the
    /// table, or the hint when the request fails, the status is not 2xx, the reply cannot be read
    /// or has no entries, or the table cannot be made. Returns 0; only a configuration that
    /// cannot be loaded or created throws.
    static std::int32_t RunAsync(Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Writes the table of the reply's entries in the order received; rows whose UserId equals
    /// userId are highlighted. Throws std::invalid_argument, having written nothing, when the
    /// reply has no entries, an entry is null or lacks its UserId.
    static void RenderTable(const Models::LeaderboardResponse& response, const std::optional<std::string>& userId,
                            Platform::Terminal::Console& console = Platform::Terminal::Console::Default());

    /// Writes the dim line that the leaderboard is coming soon at WebAddress.
    static void ShowComingSoon(Platform::Terminal::Console& console = Platform::Terminal::Console::Default());
};

}  // namespace ZentuTelemetry::Cli::Commands
