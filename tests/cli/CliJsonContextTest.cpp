/*
 * Tests how CliJsonContext turns the bytes of a leaderboard reply into entries, and which replies
 * it refuses with JsonFormatError. Read passes a body and an optional content type through, and
 * Same compares entries field by field. The cases go from keys, nulls and number ranges over JSON
 * syntax to the conversion of other charsets to UTF-8.
 */
#include "cli/CliJsonContext.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "tests/platform/json/JsonEdgeCases.hpp"

namespace ZentuTelemetry::Cli {
namespace {

using Models::LeaderboardEntry;
using Models::LeaderboardResponse;

std::optional<LeaderboardResponse> Read(std::string_view body, std::optional<std::string> contentType = std::nullopt) {
    return CliJsonContext::LeaderboardResponse(body, contentType);
}

bool Same(const LeaderboardEntry& a, const LeaderboardEntry& b) {
    return a.Rank == b.Rank && a.UserId == b.UserId && a.TotalTokens == b.TotalTokens && a.RepoName == b.RepoName;
}

TEST(CliJsonContextTest, ReadsEntriesByExactKeysInAnyOrder) {
    // The "Entries" nested in "Other", the lower-case "rank" and "userid" and the final "entries"
    // must all be passed over; in the last entry the later of two equal keys wins, giving "last"
    // and 4.
    const auto reply = Read(R"({"Other":{"x":[1,{"y":null}],"Entries":7},"Entries":[
        {"RepoName":"web","TotalTokens":1234567,"UserId":"u-1","Rank":1,"Note":[true]},
        {"rank":5,"userid":"lower","Rank":2147483647,"TotalTokens":-9223372036854775808,"RepoName":null},
        {"Rank":-2147483648,"TotalTokens":9223372036854775807,"RepoName":""},
        null,
        {"UserId":"first","UserId":"last","Rank":3,"Rank":4}
    ],"entries":[]})");
    ASSERT_TRUE(reply && reply->Entries);
    const auto& entries = *reply->Entries;
    ASSERT_EQ(entries.size(), 5U);
    EXPECT_TRUE(Same(*entries[0], {1, "u-1", 1234567, "web"}));
    EXPECT_TRUE(Same(*entries[1], {std::numeric_limits<std::int32_t>::max(), std::nullopt,
                                   std::numeric_limits<std::int64_t>::min(), std::nullopt}));
    EXPECT_TRUE(Same(*entries[2], {std::numeric_limits<std::int32_t>::min(), std::nullopt,
                                   std::numeric_limits<std::int64_t>::max(), ""}));
    // A null in the list keeps its place as an empty optional, so an entry must be checked before
    // it is used.
    EXPECT_FALSE(entries[3].has_value());
    EXPECT_TRUE(Same(*entries[4], {4, "last", 0, std::nullopt}));
}

// Three outcomes stay apart: null gives no reply at all, a missing or null list gives a reply
// without one, and [] gives a list that is empty.
TEST(CliJsonContextTest, NullAndMissingListsReadAsNone) {
    EXPECT_FALSE(Read("null").has_value());
    EXPECT_FALSE(Read(" {} ")->Entries.has_value());
    EXPECT_FALSE(Read(R"({"Entries":null})")->Entries.has_value());
    EXPECT_TRUE(Read(R"({"Entries":[]})")->Entries->empty());
}

// Whole values written as 1.0 or 1e2 are refused, as is the first number past each end of a range,
// such as 2147483648 for Rank. A null is an error for a number, though a missing number reads as
// 0.
TEST(CliJsonContextTest, UnreadableReplies) {
    for (const char* body : {
             "", "  ", "{\"Entries\":[],}", "// note\n{}", "{} {}", "{} x", "[]", "\"text\"", "5",
             R"({"Entries":{}})", R"({"Entries":"x"})", R"({"Entries":[1]})", R"({"Entries":[[]]})",
             R"({"Entries":[{"Rank":"1"}]})", R"({"Entries":[{"Rank":1.0}]})", R"({"Entries":[{"Rank":1e2}]})",
             R"({"Entries":[{"Rank":2147483648}]})", R"({"Entries":[{"Rank":-2147483649}]})",
             R"({"Entries":[{"Rank":null}]})", R"({"Entries":[{"TotalTokens":9223372036854775808}]})",
             R"({"Entries":[{"TotalTokens":-9223372036854775809}]})", R"({"Entries":[{"TotalTokens":1.5}]})",
             R"({"Entries":[{"TotalTokens":null}]})", R"({"Entries":[{"TotalTokens":true}]})",
             R"({"Entries":[{"UserId":5}]})", R"({"Entries":[{"UserId":{}}]})", R"({"Entries":[{"RepoName":[]}]})",
         }) {
        EXPECT_THROW(Read(body), Core::JsonFormatError) << body;
    }
}

TEST(CliJsonContextTest, ReadsAReplyExactlyWhenItIsValidJson) {
    for (const Testing::JsonEdgeCase& c : Testing::JsonEdgeCases()) {
        // The edge case sits after the entries under a key the reader does not use, so even a
        // value it skips must be checked.
        const std::string body = R"({"Entries":[{"Rank":2}],"x":)" + c.value + "}";
        if (c.valid) {
            EXPECT_EQ(Read(body)->Entries->at(0)->Rank, 2) << c.value.substr(0, 80);
            continue;
        }
        try {
            Read(body);
            ADD_FAILURE() << "accepted " << c.value.substr(0, 80);
        } catch (const Core::JsonFormatError& error) {
            EXPECT_STREQ(error.what(), "the leaderboard reply is not valid JSON");
        }
    }
}

TEST(CliJsonContextTest, OnlyTheLastOccurrenceOfAKeyIsChecked) {
    // The unusable values (7, "x" and a number out of range) come first and are replaced by usable
    // ones; alone, as in the second body, the same number is an error.
    const auto reply = Read(R"({"Entries":7,"Entries":[{"Rank":"x","Rank":3,"TotalTokens":99999999999999999999,"TotalTokens":4}]})");
    EXPECT_TRUE(Same(*reply->Entries->at(0), LeaderboardEntry{3, std::nullopt, 4, std::nullopt}));
    try {
        Read(R"({"Entries":[{"TotalTokens":99999999999999999999}]})");
        ADD_FAILURE();
    } catch (const Core::JsonFormatError& error) {
        EXPECT_STREQ(error.what(),
                     "\"TotalTokens\" must be a whole number from -9223372036854775808 to 9223372036854775807, without fraction or exponent");
    }
}

TEST(CliJsonContextTest, ConvertsFromTheCharsetTheContentTypeNames) {
    // E9 is é in ISO-8859-1 and not valid UTF-8 on its own, so the name comes out right only if it
    // is converted.
    const std::string latin1 = "{\"Entries\":[{\"UserId\":\"caf\xE9\"}]}";
    EXPECT_EQ(*(*Read(latin1, "application/json; charset=ISO-8859-1")->Entries)[0]->UserId, "caf\u00e9");
    // The media type plays no part and the parameter's name has any letter case.
    EXPECT_EQ(*(*Read(latin1, "text/plain;CHARSET = \"latin1\"")->Entries)[0]->UserId, "caf\u00e9");

    const std::string utf8 = "{\"Entries\":[{\"UserId\":\"caf\u00e9\"}]}";
    for (const std::optional<std::string>& type : {std::optional<std::string>(), std::optional<std::string>("application/json"),
                                                  std::optional<std::string>("application/json; charset=\"utf-8\""),
                                                  std::optional<std::string>("application/json; charset=UTF8")}) {
        EXPECT_EQ(*(*Read(utf8, type)->Entries)[0]->UserId, "caf\u00e9") << type.value_or("(none)");
    }

    EXPECT_EQ(CliJsonContext::BodyAsUtf8("a\xFF" "b", "text/json; charset=us-ascii"), "a\uFFFDb");
    // The length is given because the text holds zero bytes; its five bytes make two UTF-16 units
    // and a half one, which becomes U+FFFD.
    EXPECT_EQ(CliJsonContext::BodyAsUtf8(std::string("a\0b\0c", 5), "text/json; charset=UTF-16LE"), "ab\uFFFD");
    // A charset that is named but empty or unknown is an error, unlike an absent one, which reads
    // as UTF-8.
    for (const char* type : {"application/json; charset=no-such-set", "application/json; charset=\"\"",
                             "application/json; charset="}) {
        EXPECT_THROW(Read(utf8, type), Core::JsonFormatError) << type;
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Cli
