/*
 * Checks which texts JsonReader accepts, which kinds and values it hands back, and where its
 * nesting limit lies. A parse result without a value means the text was refused; otherwise the
 * root leads on to items or members. Several tests reuse one reader for many texts, so anything an
 * earlier parse left behind would show in a later one. The depth tests probe the border between 64
 * and 65 levels, also after large texts and after memory was released.
 */
#include "platform/json/JsonReader.hpp"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/json/JsonEdgeCases.hpp"

namespace ZentuTelemetry::Platform {
namespace {

// Starts with one level and wraps it levels - 1 times, so Nested(3, false) gives [[[1]]].
std::string Nested(int levels, bool emptyInside) {
    std::string text = emptyInside ? "[]" : "[1]";
    for (int i = 1; i < levels; ++i) text = "[" + text + "]";
    return text;
}

TEST(JsonReaderTest, EdgeCasesAsWholeTextsAndAsMembers) {
    JsonReader reader;
    for (const Testing::JsonEdgeCase& c : Testing::JsonEdgeCases()) {
        SCOPED_TRACE(c.value.substr(0, 80));
        EXPECT_EQ(reader.Parse("{\"x\":" + c.value + "}").has_value(), c.valid);
        // Alone, the value has one level less; the cases beyond the depth limit are then valid.
        if (c.value.size() < 60) {
            // A value this short opens fewer than 60 levels, so the limit of 64 cannot decide the
            // outcome.
            EXPECT_EQ(reader.Parse(c.value).has_value(), c.valid);
        }
    }
}

std::vector<JsonValue> Items(const std::optional<JsonValue>& root) {
    EXPECT_TRUE(root);
    // With an empty list the caller's size check fails or its at(0) throws, instead of the test
    // reading through an absent root.
    if (!root || !root->Array()) return {};
    return root->Array()->Items();
}

TEST(JsonReaderTest, GivesEachValueItsKind) {
    JsonReader reader;
    // 0.5 stands in the text beside the numbers that nothing holds, which still read as their own kind.
    const auto items = Items(reader.Parse(
        "[18446744073709551616, 9223372036854775808, -9223372036854775809, 1e400, 0.5, 0.25, -0.0, 7, "
        "-9223372036854775808, null, true, \"t\", [], {}, \"\\ud800\"]"));
    const JsonKind kinds[] = {JsonKind::HugeNumber, JsonKind::Integer,    JsonKind::HugeNumber, JsonKind::HugeNumber,
                              JsonKind::Number,     JsonKind::Number,     JsonKind::Number,     JsonKind::Integer,
                              JsonKind::Integer,    JsonKind::Null,       JsonKind::Flag,       JsonKind::Text,
                              JsonKind::Array,      JsonKind::Object,     JsonKind::Text};
    ASSERT_EQ(items.size(), std::size(kinds));
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].Kind(), kinds[i]) << i;
    // 2^63 is one past the largest std::int64_t: its kind is Integer, yet it has no value to give.
    // 2^64, the first item, is already a HugeNumber.
    EXPECT_FALSE(items[1].Integer());
    EXPECT_EQ(items[7].Integer(), 7);
    // 7 lies outside 8 to 9, so the bounded form gives nothing.
    EXPECT_FALSE(items[7].Integer(8, 9));
    EXPECT_EQ(items[8].Integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(items[10].Flag(), true);
    EXPECT_FALSE(items[7].Flag());
    EXPECT_EQ(items[11].Text(), "t");
    EXPECT_FALSE(items[0].Text());
    EXPECT_EQ(items[14].Text(), "\xEF\xBF\xBD");
    // Without any number that nothing holds, nothing is of that kind.
    for (const JsonValue& item : Items(reader.Parse("[0.5, 0.25, 1e308, \"\\ud800\"]"))) {
        EXPECT_NE(item.Kind(), JsonKind::HugeNumber);
    }
}

TEST(JsonReaderTest, LooksUpTheLastOccurrenceOfEachMember) {
    JsonReader reader;
    const auto root = reader.Parse(R"({"a":1,"b":"x","a":2,"c":{"a":3}})");
    ASSERT_TRUE(root && root->Object());
    using namespace std::string_view_literals;
    // Results stand in the order of the keys asked for. The outer a is 2, from its second
    // occurrence; the 3 belongs to the nested object and must not leak out.
    const auto members = root->Object()->Members(JsonKeys{std::array{"a"sv, "b"sv, "c"sv, "d"sv}});
    EXPECT_EQ(members[0]->Integer(), 2);
    EXPECT_EQ(members[1]->Text(), "x");
    ASSERT_TRUE(members[2] && members[2]->Object());
    EXPECT_FALSE(members[3]);
    const auto inner = members[2]->Object()->Members(JsonKeys{std::array{"a"sv}});
    EXPECT_EQ(inner[0]->Integer(), 3);
}

TEST(JsonReaderTest, RepairsInvalidUtf8AndLoneSurrogates) {
    JsonReader reader;
    // C3 opens a two-byte sequence that the bracket cannot continue, so only C3 is replaced and
    // the bracket stays.
    EXPECT_EQ(Items(reader.Parse("[\"a\xC3(b\"]")).at(0).Text(), "a\xEF\xBF\xBD(b");
    // 1e999 is beyond a double; its presence must not change how the text beside it is repaired.
    EXPECT_EQ(Items(reader.Parse("[\"x\\ud800y\", 1e999]")).at(0).Text(), "x\xEF\xBF\xBDy");
}

TEST(JsonReaderTest, DepthLimitHoldsAfterTheParserGrew) {
    JsonReader reader;
    std::string large = "[\"" + std::string(1 << 20, 'x') + "\"]";
    EXPECT_TRUE(reader.Parse(large));
    // Trailing blanks are valid JSON and keep the text large, so only the 65th level can make it
    // fail.
    EXPECT_FALSE(reader.Parse(Nested(65, false) + std::string(1 << 20, ' ')));
    EXPECT_TRUE(reader.Parse(Nested(64, false) + std::string(1 << 20, ' ')));
    reader.ReleaseMemory();
    EXPECT_FALSE(reader.Parse(Nested(65, true)));
    EXPECT_TRUE(reader.Parse("{\"k\": 1}"));
}


std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A text of `levels` nested containers in all, the innermost one empty or holding a value.
std::string NestedOf(std::size_t levels, bool emptyInnermost, bool objects) {
    const std::string open = objects ? R"({"k":)" : "[";
    const std::string close = objects ? "}" : "]";
    // The innermost pair is a level itself, hence one wrapper less: 2 levels of objects give
    // {"k":{}}. Here levels must be at least 1, because the unsigned levels - 1 would wrap around.
    if (emptyInnermost) return Repeat(open, levels - 1) + (objects ? "{}" : "[]") + Repeat(close, levels - 1);
    return Repeat(open, levels) + "1" + Repeat(close, levels);
}

TEST(JsonReaderTest, TakesTextsOfAtMostSixtyFourLevelsCountingEmptyContainers) {
    for (const bool objects : {false, true}) {
        for (const bool empty : {false, true}) {
            for (const std::size_t levels : {std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{66}}) {
                const std::string text = NestedOf(levels, empty, objects);
                // The same answer whether the text is copied or read in place, and again after
                // the reader has needed its deeper parser once.
                std::string padded = text + std::string(JsonReader::Padding, '[');
                for (int round = 0; round < 2; ++round) {
                    JsonReader reader;
                    if (round == 1) (void)reader.Parse(NestedOf(64, false, objects));
                    EXPECT_EQ(reader.Parse(text).has_value(), levels <= 64) << text;
                    // The view ends before the padding, whose open brackets would change the
                    // answer if they were read as content.
                    EXPECT_EQ(reader.ParseInPlace(std::string_view(padded.data(), text.size())).has_value(), levels <= 64)
                        << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
