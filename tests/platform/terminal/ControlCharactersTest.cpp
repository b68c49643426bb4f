#include "platform/terminal/ControlCharacters.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

TEST(ControlCharactersTest, ReplacesC0AndC1ControlsOnly) {
    struct Case {
        std::string_view text;
        std::string_view clean;
    };
    const Case cases[] = {
        {"user\x1b]0;owned\x07", "user\uFFFD]0;owned\uFFFD"},  // an escape that would retitle the terminal
        {"\x1b[31mred", "\uFFFD[31mred"},
        {std::string_view("a\0b", 3), "a\uFFFDb"},
        {"\t\n\r", "\uFFFD\uFFFD\uFFFD"},
        {"\x1f \x7f", "\uFFFD \uFFFD"},
        {"\u0080\u009b\u009f", "\uFFFD\uFFFD\uFFFD"},  // C1 controls, CSI among them
        {"\u00a0é日本 [x]", "\u00a0é日本 [x]"},       // the first character after C1 and the rest stay
        {"end\xc2", "end\xc2"},                         // a cut sequence is not a control
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeControlCharacters(c.text), c.clean) << c.text;
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
