#include "platform/json/JsonReader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform {
namespace {

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A text of `levels` nested containers in all, the innermost one empty or holding a value.
std::string Nested(std::size_t levels, bool emptyInnermost, bool objects) {
    const std::string open = objects ? R"({"k":)" : "[";
    const std::string close = objects ? "}" : "]";
    if (emptyInnermost) return Repeat(open, levels - 1) + (objects ? "{}" : "[]") + Repeat(close, levels - 1);
    return Repeat(open, levels) + "1" + Repeat(close, levels);
}

TEST(JsonReaderTest, TakesTextsOfAtMostSixtyFourLevelsCountingEmptyContainers) {
    for (const bool objects : {false, true}) {
        for (const bool empty : {false, true}) {
            for (const std::size_t levels : {std::size_t{62}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{66}}) {
                const std::string text = Nested(levels, empty, objects);
                // The same answer whether the text is copied or read in place, and again after
                // the reader has needed its deeper parser once.
                std::string padded = text + std::string(JsonReader::Padding, '[');
                for (int round = 0; round < 2; ++round) {
                    JsonReader reader;
                    if (round == 1) (void)reader.Parse(Nested(64, false, objects));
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
