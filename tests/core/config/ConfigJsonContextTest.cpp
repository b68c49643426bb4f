/*
 * Pins the JSON text written for the configuration and the upload body, and the rules for reading
 * a configuration back. Written text is compared character by character, since key order,
 * indentation and escapes must not change. Reading gives an optional AppConfig, empty for a null
 * document, or throws a JsonFormatError whose message names the bad key or says that the text is
 * not valid JSON. The edge cases from JsonEdgeCases go through the same reader, hidden under a key
 * it does not know.
 */
#include "core/config/ConfigJsonContext.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "tests/platform/json/JsonEdgeCases.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

using Models::SubmitPayload;

// The same configuration as Full(), as text: change both together. The indentation is two spaces,
// and no newline follows the last brace.
constexpr const char* FullConfig = R"({
  "Version": 1,
  "UserId": "0b8e3c1e-5a7d-4e62-9f0a-2d4c6b8a1e3f",
  "ShareGlobal": true,
  "ShareRepoName": false,
  "SyncIntervalMinutes": 5,
  "Agent": "claude-code",
  "BackendUrl": "https://leaderboard.zentu.example",
  "CreatedAt": "2026-12-21T18:00:00.1234567Z",
  "LastSyncAt": null
})";

// The values are given by position, so a change in the order of AppConfig's members has to be
// followed here.
AppConfig Full() {
    return AppConfig{1, "0b8e3c1e-5a7d-4e62-9f0a-2d4c6b8a1e3f", true, false, 5, "claude-code",
                     "https://leaderboard.zentu.example", "2026-12-21T18:00:00.1234567Z", std::nullopt};
}

TEST(ConfigJsonContextTest, WritesConfigurationByteForByte) {
    EXPECT_EQ(ConfigJsonContext::AppConfig(Full()), FullConfig);
}

// Absent texts are written as null instead of being left out, so the file has all its keys.
// Numbers and flags have no absent state and appear as 0 and false.
TEST(ConfigJsonContextTest, WritesAbsentTextsAsNull) {
    EXPECT_EQ(ConfigJsonContext::AppConfig(AppConfig{}),
              "{\n  \"Version\": 0,\n  \"UserId\": null,\n  \"ShareGlobal\": false,\n  \"ShareRepoName\": false,\n"
              "  \"SyncIntervalMinutes\": 0,\n  \"Agent\": null,\n  \"BackendUrl\": null,\n  \"CreatedAt\": null,\n"
              "  \"LastSyncAt\": null\n}");
}

TEST(ConfigJsonContextTest, EscapesEverythingOutsidePrintableAscii) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"a+b<c>", "\"a\\u002Bb\\u003Cc\\u003E\""},
        {"\xC3\xA9", "\"\\u00E9\""},
        {"\"&'`", "\"\\u0022\\u0026\\u0027\\u0060\""},
        {"\b\t\n\f\r\\", "\"\\b\\t\\n\\f\\r\\\\\""},
        {std::string("\x00\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001F\\u007F\""},
        {"/ ~", "\"/ ~\""},
        {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
        {"\xE2\x82\xAC", "\"\\u20AC\""},
        {"\xFF", "\"\\uFFFD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        AppConfig config{};
        config.Agent = c.text;
        const std::string json = ConfigJsonContext::AppConfig(config);
        // The comma and newline are part of the search, so nothing may follow the expected value
        // on its line.
        EXPECT_NE(json.find("\"Agent\": " + c.written + ",\n"), std::string::npos) << json;
        // This byte is not valid UTF-8 and is written as the replacement character U+FFFD, so it
        // cannot come back as it was.
        if (c.text != "\xFF") {
            EXPECT_EQ(ConfigJsonContext::ReadAppConfig(json)->Agent, c.text);
        }
    }
}

TEST(ConfigJsonContextTest, RoundTripsAllNineFields) {
    // Full() has no LastSyncAt and ShareRepoName off, so both are changed here to carry a value
    // that a lost field would not show. The two numbers sit at the ends of the 32-bit range.
    AppConfig config = Full();
    config.LastSyncAt = "2026-12-21T19:00:00.0000000Z";
    config.Version = std::numeric_limits<std::int32_t>::min();
    config.SyncIntervalMinutes = std::numeric_limits<std::int32_t>::max();
    config.ShareRepoName = true;
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig(ConfigJsonContext::AppConfig(config)), config);
}

struct ReadCase {
    const char* name;
    std::string text;
    bool fails;
    // Part of the error message, such as the quoted key, which shows that the error came from the
    // intended rule.
    std::string messagePart = "";
};

TEST(ConfigJsonContextTest, ReadingRules) {
    // Numbers out of range must fail instead of wrapping: cut to 32 bits, 2147483648 would read as
    // -2147483648 and 18446744073709551616 (2^64) as 0. Values under unknown keys only have to be
    // valid JSON, so a huge number or a lone surrogate passes there, while a leading zero does
    // not.
    const ReadCase cases[] = {
        {"empty object", "{}", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"trailing comma", R"({"Version": 1,})", true, "not valid JSON"},
        {"comment", "{} // note", true, "not valid JSON"},
        {"line comment inside", "{\n// x\n}", true},
        {"empty text", "", true},
        {"two values", "{} {}", true},
        {"array", "[]", true, "must be a JSON object"},
        {"number", "5", true},
        {"fraction", R"({"SyncIntervalMinutes": 5.0})", true, "\"SyncIntervalMinutes\""},
        {"exponent", R"({"Version": 1e2})", true, "\"Version\""},
        {"quoted number", R"({"SyncIntervalMinutes": "5"})", true, "\"SyncIntervalMinutes\""},
        {"null number", R"({"Version": null})", true, "\"Version\""},
        {"beyond 32 bits", R"({"Version": 2147483648})", true, "\"Version\""},
        {"beyond 64 bits", R"({"Version": 18446744073709551616})", true, "\"Version\""},
        {"flag as number", R"({"ShareGlobal": 1})", true, "\"ShareGlobal\""},
        {"flag as null", R"({"ShareGlobal": null})", true, "\"ShareGlobal\""},
        {"flag quoted", R"({"ShareRepoName": "true"})", true, "\"ShareRepoName\""},
        {"text as number", R"({"Agent": 5})", true, "\"Agent\""},
        {"text as object", R"({"UserId": {}})", true, "\"UserId\""},
        {"unknown nested", R"({"Extra": {"a": [1, {"b": null}]}, "Version": 3})", false},
        {"unknown huge number", R"({"Extra": 123456789012345678901234567890, "Version": 3})", false},
        {"unknown lone surrogate", R"({"Extra": "\ud800", "Version": 3})", false},
        {"leading zero", R"({"Extra": 01})", true},
        {"raw control character", "{\"Agent\": \"a\x01\"}", true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fails) {
            try {
                ConfigJsonContext::ReadAppConfig(c.text);
                // Records the failure without leaving the loop, so the remaining cases still run.
                ADD_FAILURE() << "no error";
            } catch (const JsonFormatError& error) {
                EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
            }
        } else {
            EXPECT_NO_THROW(ConfigJsonContext::ReadAppConfig(c.text));
        }
    }
}

TEST(ConfigJsonContextTest, MissingKeysReadAsZeroFalseNone) {
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig("{}"), AppConfig{});
    // Keys are matched by exact case, so this one is unknown and ignored, and the interval stays
    // 0.
    const auto lowerCase = ConfigJsonContext::ReadAppConfig(R"({"syncintervalminutes": 9})");
    EXPECT_EQ(lowerCase->SyncIntervalMinutes, 0);
}

TEST(ConfigJsonContextTest, LastDuplicateCountsAndNullTextIsNone) {
    // The later 7 replaces 3, and the later null takes back the "a" already given for UserId.
    const auto config = ConfigJsonContext::ReadAppConfig(
        R"({"SyncIntervalMinutes": 3, "Agent": null, "SyncIntervalMinutes": 7, "UserId": "a", "UserId": null})");
    EXPECT_EQ(config->SyncIntervalMinutes, 7);
    EXPECT_EQ(config->Agent, std::nullopt);
    EXPECT_EQ(config->UserId, std::nullopt);
}

TEST(ConfigJsonContextTest, ReadsATextExactlyWhenItIsValidJson) {
    for (const Testing::JsonEdgeCase& c : Testing::JsonEdgeCases()) {
        // The value stands under an unknown key, so only its validity counts. Reading Version as 4
        // shows that the rest of the object was still understood.
        const std::string text = R"({"Version": 4, "x": )" + c.value + "}";
        if (c.valid) {
            // Only the first 80 bytes go into the message, which keeps a failure readable when the
            // value is long.
            EXPECT_EQ(ConfigJsonContext::ReadAppConfig(text)->Version, 4) << c.value.substr(0, 80);
            continue;
        }
        try {
            ConfigJsonContext::ReadAppConfig(text);
            ADD_FAILURE() << "accepted " << c.value.substr(0, 80);
        } catch (const JsonFormatError& error) {
            EXPECT_STREQ(error.what(), "not valid JSON (one JSON object is expected, without comments or trailing commas)");
        }
    }
}

// Duplicates are settled before types are checked: "one" is never looked at because 2 follows it.
// The other way round, a good 2 does not help when 0.5 comes last.
TEST(ConfigJsonContextTest, OnlyTheLastOccurrenceOfAKeyIsChecked) {
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig(R"({"Version": "one", "Version": 2})")->Version, 2);
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig(R"({"Agent": 5, "Agent": "a"})")->Agent, "a");
    // The first two are valid JSON although they exceed 64-bit integers and doubles, so the
    // message has to be about the range, not about bad JSON.
    for (const char* text : {R"({"Version": 99999999999999999999})", R"({"Version": 1e400})", R"({"Version": 2, "Version": 0.5})"}) {
        try {
            ConfigJsonContext::ReadAppConfig(text);
            ADD_FAILURE() << text;
        } catch (const JsonFormatError& error) {
            EXPECT_STREQ(error.what(),
                         "\"Version\" must be a whole number from -2147483648 to 2147483647, without fraction or exponent");
        }
    }
}

// Null differs from an empty object, which gives a configuration of zeros and absent texts. Spaces
// around it do not matter.
TEST(ConfigJsonContextTest, NullDocumentMeansNoConfiguration) {
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig(" null "), std::nullopt);
}

// The UTF-16 text is 13 characters of two bytes each, hence the length 26; without it the first
// zero byte would end the string. A byte that is not valid UTF-8 is replaced by U+FFFD, not
// refused. The literals are split before the "b" because it would otherwise be taken as another
// hex digit of the escape.
TEST(ConfigJsonContextTest, DecodesOtherEncodingsAndRepairsBadUtf8) {
    // "{"Agent":"é"}" in UTF-16 little endian with its mark.
    const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("{\0\"\0A\0g\0e\0n\0t\0\"\0:\0\"\0\xE9\0\"\0}\0", 26);
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig(utf16)->Agent, "\xC3\xA9");
    EXPECT_EQ(ConfigJsonContext::ReadAppConfig("{\"Agent\": \"a\xFF" "b\"}")->Agent, "a\xEF\xBF\xBD" "b");
}

TEST(ConfigJsonContextTest, NestingLimitIsSixtyFourLevels) {
    auto nested = [](int levels, bool emptyInside) {
        std::string inner = emptyInside ? "[]" : "[1]";
        std::string text = inner;
        // The object and the innermost array are two of the levels, so the loop adds levels - 2
        // arrays. For 64 it wraps 62 times, giving 63 arrays inside one object.
        for (int i = 1; i < levels - 1; ++i) text = "[" + text + "]";
        return "{\"Extra\": " + text + "}";
    };
    // The limit must not depend on whether the innermost array holds anything.
    for (const bool emptyInside : {true, false}) {
        SCOPED_TRACE(emptyInside ? "empty innermost" : "non-empty innermost");
        EXPECT_NO_THROW(ConfigJsonContext::ReadAppConfig(nested(64, emptyInside)));
        EXPECT_THROW(ConfigJsonContext::ReadAppConfig(nested(65, emptyInside)), JsonFormatError);
    }
}

TEST(ConfigJsonContextTest, WritesUploadBodyOfTwelveLines) {
    const SubmitPayload payload{"u-1", "claude-code", 10, 5, 100, 20, "2026-01-02T03:04:05.0000000Z",
                                "2026-01-02T03:05:00.0000000+01:00", "0.1.0", std::nullopt};
    // Ten members and two braces make the twelve lines. The offset of PeriodEnd is kept, not
    // converted to UTC, and its plus sign is escaped like any other.
    EXPECT_EQ(ConfigJsonContext::SubmitPayload(payload), R"({
  "UserId": "u-1",
  "Agent": "claude-code",
  "InputTokens": 10,
  "OutputTokens": 5,
  "CacheReadTokens": 100,
  "CacheWriteTokens": 20,
  "PeriodStart": "2026-01-02T03:04:05.0000000Z",
  "PeriodEnd": "2026-01-02T03:05:00.0000000\u002B01:00",
  "ClientVersion": "0.1.0",
  "RepoName": null
})");
}

TEST(ConfigJsonContextTest, UploadBodyKeepsEveryMember) {
    // A double is exact only up to 2^53, so these ends of the 64-bit range show that token counts
    // are written as integers. The writer passes on negative counts and times with or without an
    // offset, without judging them.
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    const SubmitPayload payload{std::nullopt, "\xC3\xA9t\xC3\xA9", 0, -5, min, max,
                                "2026-01-02T03:04:05.1230000-05:30", "2026-01-02T03:04:05.0000000", "0.1.0",
                                "my\xE2\x80\x94repo"};
    EXPECT_EQ(ConfigJsonContext::SubmitPayload(payload), R"({
  "UserId": null,
  "Agent": "\u00E9t\u00E9",
  "InputTokens": 0,
  "OutputTokens": -5,
  "CacheReadTokens": -9223372036854775808,
  "CacheWriteTokens": 9223372036854775807,
  "PeriodStart": "2026-01-02T03:04:05.1230000-05:30",
  "PeriodEnd": "2026-01-02T03:04:05.0000000",
  "ClientVersion": "0.1.0",
  "RepoName": "my\u2014repo"
})");
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Config
