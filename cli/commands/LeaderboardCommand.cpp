#include "cli/commands/LeaderboardCommand.hpp"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "cli/CliJsonContext.hpp"
#include "cli/commands/NumberText.hpp"
#include "core/config/ConfigManager.hpp"
#include "platform/Text.hpp"
#include "platform/http/HttpClient.hpp"
#include "platform/terminal/ControlCharacters.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using Platform::Terminal::Console;
using Platform::Terminal::Fit;
using Platform::Terminal::Justify;

constexpr std::size_t ShortIdUnits = 8;

// The start of id that fills at most 8 UTF-16 code units. A character outside the Basic
// Multilingual Plane takes two; when only its first would fit, U+FFFD stands for that half.
std::string ShortId(std::string_view id) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < id.size() && units < ShortIdUnits) {
        const auto lead = static_cast<unsigned char>(id[pos]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 4 && units + 2 > ShortIdUnits) {
            return std::string(id.substr(0, pos)) + std::string(Platform::ReplacementCharacter);
        }
        units += length == 4 ? 2 : 1;
        pos += length;
    }
    return std::string(id.substr(0, pos));
}

std::string Highlighted(const std::string& markup, bool own) { return own ? "[bold green]" + markup + "[/]" : markup; }

}  // namespace

std::int32_t LeaderboardCommand::RunAsync(Console& console) {
    const Core::Config::AppConfig config = Core::Config::ConfigManager().LoadOrCreate();
    Platform::HttpClient client(Timeout);
    try {
        // Thrown only to reach the catch below, so a missing address gives the same hint as a
        // failed request.
        if (!config.BackendUrl) throw std::invalid_argument("no BackendUrl");
        const Platform::HttpResponse response = client.Get(*config.BackendUrl + "/v1/leaderboard");
        if (response.StatusCode < 200 || response.StatusCode > 299) {
            ShowComingSoon(console);
        } else {
            const std::optional<Models::LeaderboardResponse> reply =
                CliJsonContext::LeaderboardResponse(response.Body, response.ContentType);
            if (!reply || !reply->Entries || reply->Entries->empty()) {
                ShowComingSoon(console);
            } else {
                RenderTable(*reply, config.UserId, console);
            }
        }
    } catch (...) {
        // Whatever went wrong, the user learns only that there is nothing to show yet.
        ShowComingSoon(console);
    }
    return 0;
}

void LeaderboardCommand::RenderTable(const Models::LeaderboardResponse& response, const std::optional<std::string>& userId,
                                     Console& console) {
    if (!response.Entries || response.Entries->empty()) throw std::invalid_argument("the leaderboard has no entries");
    Platform::Terminal::Table table;
    table.AddColumn("Rank", Justify::Right, Fit::Whole)
        .AddColumn("User")
        .AddColumn("Total Tokens", Justify::Right, Fit::Whole)
        .AddColumn("Repo");
    for (const std::optional<Models::LeaderboardEntry>& entry : *response.Entries) {
        if (!entry) throw std::invalid_argument("a leaderboard entry is null");
        if (!entry->UserId) throw std::invalid_argument("a leaderboard entry has no UserId");
        // Compares the full ids, since two users may share the shortened form. Without a
        // configured UserId no row is highlighted.
        const bool own = userId && *entry->UserId == *userId;
        // Text from the backend must neither drive the terminal nor read as markup.
        const std::string user = Console::Escape(Platform::Terminal::SanitizeControlCharacters(ShortId(*entry->UserId)));
        const std::string repo = entry->RepoName
                                     ? Console::Escape(Platform::Terminal::SanitizeControlCharacters(*entry->RepoName))
                                     : std::string("[dim]-[/]");
        // The highlight tags go around text that is already escaped; escaping afterwards would
        // print the tags themselves.
        table.AddRow({Highlighted(std::to_string(entry->Rank), own), Highlighted(user + "...", own),
                      Highlighted(GroupedNumber(entry->TotalTokens), own), repo});
    }
    console.Write(table);
}

void LeaderboardCommand::ShowComingSoon(Console& console) {
    console.MarkupLine(fmt::format("[dim]Leaderboard coming soon at {}[/]", Console::Escape(WebAddress)));
}

}  // namespace ZentuTelemetry::Cli::Commands
