#include "platform/json/JsonReader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform {
namespace {

std::string Nested(int levels, bool emptyInside) {
    std::string text = emptyInside ? "[]" : "[1]";
    for (int i = 1; i < levels; ++i) text = "[" + text + "]";
    return text;
}

TEST(JsonReaderTest, ValidityTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"{}", true},
        {" {\"a\": [1, 2.5, -3e2, true, null, \"x\"]} ", true},
        {"", false},
        {"{} {}", false},
        {"{\"a\": 1,}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[-]", false},
        {"{\"a\": 1} // c", false},
        {"{\"a\": \"\x01\"}", false},
        {"[123456789012345678901234567890]", true},
        {"[-123456789012345678901234567890]", true},
        {"[1e400]", true},
        {"[1e400e5]", false},
        {"[-1E400E+5]", false},
        {"[123456789012345678901234567890e5e5]", false},
        {"[\"\\ud800\"]", true},
        {"[\"\\udc00x\"]", true},
        {"[\"\\ud83d\\ude00\"]", true},
        {"[\"\\ud800\", 01]", false},
        {"[\"\\uZZZZ\"]", false},
        {Nested(64, false), true},
        {Nested(64, true), true},
        {Nested(65, true), false},
        {Nested(65, false), false},
    };
    JsonReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(reader.Parse(c.text).has_value(), c.valid);
    }
}

TEST(JsonReaderTest, UnrepresentableNumbersReadAsNonIntegers) {
    JsonReader reader;
    const auto big = reader.Parse("[18446744073709551616, 9223372036854775808, -9223372036854775809]");
    ASSERT_TRUE(big);
    auto array = big->get_array().value();
    EXPECT_EQ(array.at(0).value().type(), simdjson::dom::element_type::DOUBLE);
    EXPECT_EQ(array.at(1).value().type(), simdjson::dom::element_type::UINT64);
    EXPECT_EQ(array.at(2).value().type(), simdjson::dom::element_type::DOUBLE);
}

TEST(JsonReaderTest, RepairsInvalidUtf8AndLoneSurrogates) {
    JsonReader reader;
    const auto bad = reader.Parse("[\"a\xC3(b\"]");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->get_array().value().at(0).value().get_string().value(), "a\xEF\xBF\xBD(b");
    const auto lone = reader.Parse("[\"x\\ud800y\"]");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->get_array().value().at(0).value().get_string().value(), "x\xEF\xBF\xBDy");
}

TEST(JsonReaderTest, DepthLimitHoldsAfterTheParserGrew) {
    JsonReader reader;
    std::string large = "[\"" + std::string(1 << 20, 'x') + "\"]";
    EXPECT_TRUE(reader.Parse(large));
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
                    EXPECT_EQ(reader.ParseInPlace(std::string_view(padded.data(), text.size())).has_value(), levels <= 64)
                        << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
