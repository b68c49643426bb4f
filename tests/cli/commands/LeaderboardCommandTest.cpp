/*
 * Checks what the leaderboard command prints for given server replies, by comparing console text
 * with expected tables or with one fixed hint line. UseBackend saves a configuration that points
 * at a local server, then Run installs the canned reply, starts the command on a fresh string
 * console and returns what it wrote. The configuration must therefore be saved before Run.
 * Failures of the backend, from bad statuses to timeouts, are expected to end in the hint and exit
 * code 0, while a configuration that cannot be parsed is expected to throw. The highlighting test
 * skips the network and renders a response built in memory.
 */
#include "cli/commands/LeaderboardCommand.hpp"

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/config/ConfigManager.hpp"
#include "platform/http/HttpClient.hpp"
#include "tests/cli/CommandTest.hpp"
#include "tests/support/LocalHttpServer.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using namespace std::chrono_literals;
using Core::Config::AppConfig;
using Core::Config::ConfigManager;
using Testing::LocalHttpServer;
using Testing::Reply;

// Lower case matters: the highlighting test sets the same id in capitals beside it and expects no
// match.
constexpr const char* OwnId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Compared as the whole output, line feed included, so a partial table or an extra message before
// the hint fails the test.
constexpr const char* Hint = "Leaderboard coming soon at https://zentu.example\n";
constexpr const char* Json = "application/json; charset=utf-8";

class LeaderboardCommandTest : public Testing::CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        Testing::BypassProxyForLoopback();
    }

    // Passing nullopt as backendUrl saves a configuration without a URL. Each call saves a whole
    // new configuration, so a test can call it repeatedly to switch backends.
    static void UseBackend(std::optional<std::string> backendUrl, std::optional<std::string> userId = OwnId) {
        AppConfig config = AppConfig::New();
        config.BackendUrl = std::move(backendUrl);
        config.UserId = std::move(userId);
        ConfigManager().Save(config);
    }

    // Runs the command against a server that answers every request with reply.
    std::string Run(LocalHttpServer& server, const Reply& reply) {
        // The handler holds its own copy of reply, because the callers pass temporaries and the
        // server outlives this call. MakeConsole empties the output first, so the returned text
        // belongs to this run alone and two runs can be compared directly.
        server.SetHandler([reply](const auto&) { return reply; });
        EXPECT_EQ(LeaderboardCommand::RunAsync(MakeConsole()), 0);
        return Output();
    }
};

TEST_F(LeaderboardCommandTest, ShowsTheEntriesAsReceived) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    const std::string body = std::string(R"({"Entries":[
        {"Rank":3,"UserId":")") + OwnId + R"(","TotalTokens":1234567,"RepoName":"zentu"},
        {"Rank":1,"UserId":"abcdefgh","TotalTokens":0,"RepoName":"[wip] app"},
        {"Rank":1,"UserId":"abc","TotalTokens":-1234,"RepoName":""},
        {"Rank":1000000,"UserId":"","TotalTokens":5},
        {"rank":7,"UserId":"[x]\u001b[31mred","RepoName":null,"Extra":{"a":[1,{}]}},
        {"Rank":2,"UserId":"日本語のユーザー名です","TotalTokens":12,"RepoName":"tab\there"},
        {"Rank":4,"UserId":"abcdefg\ud83d\ude00","TotalTokens":-9223372036854775808,"RepoName":"x"}
    ],"Generated":"today"})";
    // User ids are cut to eight UTF-16 units and always get three dots, even "abc" or an empty id.
    // In "abcdefg" plus an emoji, the eighth unit is half of a surrogate pair, hence the
    // replacement character. Totals have thousands separators, ranks do not. The smallest 64-bit
    // total takes 26 columns, and the table at 74 columns still fits the console's 80, so no cell
    // is shortened by the table itself.
    EXPECT_EQ(Run(server, {.Status = 200, .Body = body, .ContentType = Json}),
              "┌─────────┬─────────────────────┬────────────────────────────┬───────────┐\n"
              "│    Rank │ User                │               Total Tokens │ Repo      │\n"
              "├─────────┼─────────────────────┼────────────────────────────┼───────────┤\n"
              "│       3 │ 0f8fad5b...         │                  1,234,567 │ zentu     │\n"
              "│       1 │ abcdefgh...         │                          0 │ [wip] app │\n"
              "│       1 │ abc...              │                     -1,234 │           │\n"
              "│ 1000000 │ ...                 │                          5 │ -         │\n"
              "│       0 │ [x]�[31m...         │                          0 │ -         │\n"
              "│       2 │ 日本語のユーザー... │                         12 │ tab�here  │\n"
              "│       4 │ abcdefg�...         │ -9,223,372,036,854,775,808 │ x         │\n"
              "└─────────┴─────────────────────┴────────────────────────────┴───────────┘\n");
    const auto requests = server.Requests();
    // Has to be an ASSERT: the lines below index the first request and would read past the end of
    // an empty list.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].Method, "GET");
    EXPECT_EQ(requests[0].Path, "/v1/leaderboard");
    // Requires Host to be the sole header, so a client library that adds defaults such as
    // User-Agent or Accept would fail here.
    EXPECT_THAT(requests[0].HeaderNames(), ::testing::ElementsAre("Host"));
}

TEST_F(LeaderboardCommandTest, HighlightsEveryOwnRowButItsRepo) {
    const Models::LeaderboardResponse reply{{{
        Models::LeaderboardEntry{1, OwnId, 10, "r"},
        Models::LeaderboardEntry{2, "0F8FAD5B-D9CB-469F-A165-70867728950E", 20, std::nullopt},
        Models::LeaderboardEntry{3, OwnId, 30, std::nullopt},
    }}};
    // The escapes enclose the text but not the padding, which keeps the columns aligned. The repo
    // cell stays out of the green in own rows too: "r" is unstyled and the "-" for a missing name
    // is dim.
    LeaderboardCommand::RenderTable(reply, OwnId, MakeConsole("", true));
    EXPECT_EQ(Output(),
              "┌──────┬─────────────┬──────────────┬──────┐\n"
              "│ Rank │ User        │ Total Tokens │ Repo │\n"
              "├──────┼─────────────┼──────────────┼──────┤\n"
              "│    \x1b[1;32m1\x1b[0m │ \x1b[1;32m0f8fad5b...\x1b[0m │           \x1b[1;32m10\x1b[0m │ r    │\n"
              "│    2 │ 0F8FAD5B... │           20 │ \x1b[2m-\x1b[0m    │\n"
              "│    \x1b[1;32m3\x1b[0m │ \x1b[1;32m0f8fad5b...\x1b[0m │           \x1b[1;32m30\x1b[0m │ \x1b[2m-\x1b[0m    │\n"
              "└──────┴─────────────┴──────────────┴──────┘\n");

    // Without a UserId of its own the configuration owns no row.
    LeaderboardCommand::RenderTable(reply, std::nullopt, MakeConsole("", true));
    // Looks for the bold green sequence alone, since the dim "-" cells still produce other
    // escapes.
    EXPECT_THAT(Output(), ::testing::Not(::testing::HasSubstr("\x1b[1;32m")));
}

TEST_F(LeaderboardCommandTest, AnswersThatShowTheHint) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    // A body that would give a table with status 200, so in the cases that reuse it unchanged the
    // status or the charset must be what brings up the hint.
    const std::string valid = R"({"Entries":[{"Rank":1,"UserId":"abc","TotalTokens":5}]})";
    // One bad entry rejects the whole reply, even after a good one: a null entry, a missing UserId
    // or one spelled "userId", a Rank given as a string, a fractional total. Rank 2147483648 is
    // one more than a signed 32-bit integer holds. A comma after the complete value also makes the
    // reply unreadable.
    const Reply cases[] = {
        {.Status = 404, .Body = valid, .ContentType = Json},
        {.Status = 500, .Body = valid, .ContentType = Json},
        {.Status = 302, .Body = valid, .ContentType = Json},
        {.Status = 204, .Body = "", .ContentType = ""},
        {.Status = 200, .Body = "null", .ContentType = Json},
        {.Status = 200, .Body = "{}", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":null})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"Rank":1,"UserId":"abc"},null]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"Rank":1,"UserId":"abc"},{"Rank":2}]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"Rank":1,"userId":"abc"}]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"Rank":"1","UserId":"abc"}]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"TotalTokens":1.5,"UserId":"abc"}]})", .ContentType = Json},
        {.Status = 200, .Body = R"({"Entries":[{"Rank":2147483648,"UserId":"abc"}]})", .ContentType = Json},
        {.Status = 200, .Body = valid + ",", .ContentType = Json},
        {.Status = 200, .Body = valid, .ContentType = "application/json; charset=no-such-set"},
        {.Status = 200, .Body = "<html>busy</html>", .ContentType = "text/html"},
    };
    for (const Reply& reply : cases) EXPECT_EQ(Run(server, reply), Hint) << reply.Status << " " << reply.Body;
}

TEST_F(LeaderboardCommandTest, AReplyBeyondTheClientsBoundShowsTheHint) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    // White space after the value is still a readable reply, up to the last byte kept.
    const std::string valid = R"({"Entries":[{"Rank":1,"UserId":"abc","TotalTokens":5}]})";
    // Pads the reply to exactly MaxBodyBytes, which must still give a table; the single space
    // added afterwards crosses the bound. The subtraction is unsigned and relies on the bound
    // being larger than the short JSON text.
    std::string padded = valid + std::string(Platform::HttpClient::MaxBodyBytes - valid.size(), ' ');
    EXPECT_THAT(Run(server, {.Status = 200, .Body = padded, .ContentType = Json}), ::testing::HasSubstr("abc..."));
    padded += ' ';
    EXPECT_EQ(Run(server, {.Status = 200, .Body = padded, .ContentType = Json}), Hint);
}

TEST_F(LeaderboardCommandTest, BackendsThatCannotBeAskedShowTheHint) {
    // Four ways to have no usable backend: no URL, text that is not a URL, a scheme other than
    // HTTP, and a port where nothing listens.
    for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>("not a url"),
                                                  std::optional<std::string>("ftp://127.0.0.1"),
                                                  std::optional<std::string>("http://127.0.0.1:" +
                                                                             std::to_string(Testing::UnusedPort()))}) {
        UseBackend(url);
        EXPECT_EQ(LeaderboardCommand::RunAsync(MakeConsole()), 0);
        EXPECT_EQ(Output(), Hint) << url.value_or("(none)");
    }
}

TEST_F(LeaderboardCommandTest, ReadsABodyInTheCharsetOfItsContentType) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    const std::string row = "│    1 │ abc... │            5 │ café │\n";
    // The byte E9 is "é" in ISO-8859-1 but not valid UTF-8 by itself, so the expected row appears
    // only if the declared charset is applied.
    EXPECT_THAT(Run(server, {.Status = 200,
                             .Body = "{\"Entries\":[{\"Rank\":1,\"UserId\":\"abc\",\"TotalTokens\":5,\"RepoName\":\"caf\xE9\"}]}",
                             .ContentType = "application/json; charset=ISO-8859-1"}),
                ::testing::HasSubstr(row));
    EXPECT_THAT(Run(server, {.Status = 200,
                             .Body = "{\"Entries\":[{\"Rank\":1,\"UserId\":\"abc\",\"TotalTokens\":5,\"RepoName\":\"caf\u00e9\"}]}",
                             .ContentType = "application/json; charset=\"utf-8\""}),
                ::testing::HasSubstr(row));
}

TEST_F(LeaderboardCommandTest, OneByteOrderMarkBeforeTheReplyIsSkipped) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    const std::string bom = "\xEF\xBB\xBF";
    const std::string valid = R"({"Entries":[{"Rank":1,"UserId":"abc","TotalTokens":5,"RepoName":"zentu"}]})";
    const std::string plain = Run(server, {.Status = 200, .Body = valid, .ContentType = Json});
    // Without this check the comparisons below would also hold if each run merely printed the
    // hint.
    ASSERT_NE(plain, Hint);
    EXPECT_EQ(Run(server, {.Status = 200, .Body = bom + valid, .ContentType = Json}), plain);
    EXPECT_EQ(Run(server, {.Status = 200, .Body = bom + valid, .ContentType = ""}), plain);
    // UTF-16 with its own mark arrives here as UTF-8 that starts with U+FEFF.
    const std::string utf16 = std::string("\xFF\xFE") + [&] {
        std::string wide;
        // Widens each character to two bytes, low byte first, which is correct UTF-16LE because
        // the text is ASCII. The braces matter: they build a string of two characters, where
        // parentheses would select the constructor taking a count and a character.
        for (const char c : valid) wide += std::string{c, '\0'};
        return wide;
    }();
    EXPECT_EQ(Run(server, {.Status = 200, .Body = utf16, .ContentType = "application/json; charset=UTF-16LE"}), plain);
    // After one mark is skipped, a second one is not JSON, a lone mark leaves nothing to parse,
    // and "null" has no entries. A mark behind a space is not at the start and is not skipped.
    for (const std::string& body : {bom + bom + valid, bom, bom + "null", " " + bom + valid}) {
        EXPECT_EQ(Run(server, {.Status = 200, .Body = body, .ContentType = Json}), Hint) << body;
    }
}

TEST_F(LeaderboardCommandTest, NamesCannotHideOrReorderTheirText) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    const std::string body = R"({"Entries":[{"Rank":1,"UserId":"ad\u202emin\u200b","TotalTokens":5,)"
                             R"("RepoName":"evil\u202Etxt.exe\u2066\u00ad\ufeff\u2028x"}]})";
    // Each invisible or direction-changing character becomes its own U+FFFD instead of being
    // dropped or merged: the four in a row before "x" give four. The user id has seven units, so
    // it is kept whole before its dots.
    EXPECT_EQ(Run(server, {.Status = 200, .Body = body, .ContentType = Json}),
              "┌──────┬────────────┬──────────────┬───────────────────┐\n"
              "│ Rank │ User       │ Total Tokens │ Repo              │\n"
              "├──────┼────────────┼──────────────┼───────────────────┤\n"
              "│    1 │ ad\uFFFDmin\uFFFD... │            5 │ evil\uFFFDtxt.exe\uFFFD\uFFFD\uFFFD\uFFFDx │\n"
              "└──────┴────────────┴──────────────┴───────────────────┘\n");
}

TEST_F(LeaderboardCommandTest, ABackendUrlEndingInASlashGivesADoubleSlash) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl() + "/");
    // The reply is irrelevant here; the run serves to record the path, which shows that the URL
    // and "/v1/leaderboard" are joined without normalising.
    Run(server, {.Status = 200, .Body = "null", .ContentType = Json});
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].Path, "//v1/leaderboard");
}

TEST_F(LeaderboardCommandTest, GivesUpAfterTenSeconds) {
    LocalHttpServer server;
    UseBackend(server.BaseUrl());
    const auto started = std::chrono::steady_clock::now();
    // The body is a readable reply, so the hint can come only from giving up before the 11 seconds
    // are over.
    EXPECT_EQ(Run(server, {.Status = 200, .Body = R"({"Entries":[{"UserId":"abc"}]})", .ContentType = Json, .Delay = 11s}),
              Hint);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 9900ms);
    // The upper bound lies below the server's delay, so a client that waited for the reply would
    // fail; the lower bound leaves 100 ms of tolerance under ten seconds.
    EXPECT_LT(waited, 10900ms);
}

TEST_F(LeaderboardCommandTest, CreatesAMissingConfigurationFirst) {
    // The default backend's name cannot resolve; a refusing proxy makes that quick everywhere.
    setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(Testing::UnusedPort())).c_str(), 1);
    // UseBackend is deliberately not called, so the command starts with no saved configuration and
    // has to create one.
    EXPECT_EQ(LeaderboardCommand::RunAsync(MakeConsole()), 0);
    EXPECT_EQ(Output(), Hint);
    const AppConfig created = ConfigManager().LoadOrCreate();
    EXPECT_EQ(created.BackendUrl, AppConfig::DefaultBackendUrl);
    EXPECT_FALSE(created.ShareGlobal);
}

TEST_F(LeaderboardCommandTest, AnUnreadableConfigurationEndsTheCommand) {
    LocalHttpServer server;
    // The text stops after a comma, so it is not valid JSON although it names a running server.
    // The empty request list then proves that no URL was salvaged from it, and the empty output
    // that no hint replaced the exception.
    Testing::WriteFile(ConfigManager().ConfigPath(), "{\"BackendUrl\":\"" + server.BaseUrl() + "\",");
    EXPECT_THROW(LeaderboardCommand::RunAsync(MakeConsole()), Core::JsonFormatError);
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
