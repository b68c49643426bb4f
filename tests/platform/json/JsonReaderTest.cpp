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

}  // namespace
}  // namespace ZentuTelemetry::Platform
