#include "platform/terminal/ControlCharacters.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

struct Case {
    std::string_view text;
    std::string_view clean;
};

TEST(ControlCharactersTest, ReplacesC0AndC1Controls) {
    const Case cases[] = {
        {"user\x1b]0;owned\x07", "user\uFFFD]0;owned\uFFFD"},  // an escape that would retitle the terminal
        {"\x1b[31mred", "\uFFFD[31mred"},
        {std::string_view("a\0b", 3), "a\uFFFDb"},
        {"\t\n\r", "\uFFFD\uFFFD\uFFFD"},
        {"\x1f \x7f", "\uFFFD \uFFFD"},
        {"\u0080\u009b\u009f", "\uFFFD\uFFFD\uFFFD"},  // C1 controls, CSI among them
        {"\u00a0é日本 [x]", "\u00a0é日本 [x]"},       // the first character after C1 and the rest stay
        {"end\xc2", "end\xc2"},                         // a cut sequence is not a control
        {"\xc0\x9b\xed\xa0\x80", "\xc0\x9b\xed\xa0\x80"}, // nor an overlong form or a surrogate
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeControlCharacters(c.text), c.clean) << c.text;
}

// Characters that show nothing themselves but reorder, hide or fake the text around them.
TEST(ControlCharactersTest, ReplacesInvisibleCharactersThatReorderOrHideText) {
    const std::string_view invisible[] = {
        "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",  // bidirectional embeddings and overrides
        "\u2066", "\u2067", "\u2068", "\u2069",            // bidirectional isolates
        "\u200E", "\u200F", "\u061C",                      // directional marks
        "\u200B", "\u200C", "\u200D", "\u2060", "\uFEFF",  // zero-width characters, the byte-order mark
        "\u00AD", "\u180E", "\u2061", "\u2064",            // soft hyphen, invisible operators
        "\uFFF9", "\uFFFA", "\uFFFB",                      // interlinear annotation: hides what lies between
        "\u2028", "\u2029",                                // line and paragraph separators
        "\u115F", "\u1160", "\u3164", "\uFFA0",            // Hangul fillers, blank names
        "\u2065", "\uFFF0", "\uFFF8",                      // reserved for future ones
        "\U000E0001", "\U000E0020", "\U000E007F", "\U000E0000", "\U000E0FFF",  // tags and their reserve
        "\U0001D173", "\U0001D17A", "\U00013430", "\U0001BCA0", "\u0600", "\u08E2",
    };
    for (const std::string_view character : invisible) {
        const std::string text = "ab" + std::string(character) + "cd";
        EXPECT_EQ(SanitizeControlCharacters(text), "ab\uFFFDcd") << text;
    }
    EXPECT_EQ(SanitizeControlCharacters("evil\u202Etxt.exe\u202C"), "evil\uFFFDtxt.exe\uFFFD");
}

TEST(ControlCharactersTest, KeepsVisibleTextAndCharactersThatOnlyChangeALook) {
    const std::string_view kept[] = {
        "\u2764\uFE0F",         // a variation selector gives the emoji its colour form
        "\u845B\U000E0100",     // an ideographic variation
        "e\u0301", "a\u034Fb",  // combining marks, the grapheme joiner
        "\u00A0\u2007\u3000",   // spaces show as space
        "\u2027\u202F\u205F",   // the neighbours of the replaced ranges
        "\uFFFC\uFFFD\u1161\u3165\uFFA1", "\U000E0100\U000E01EF", "\U0010FFFD",
    };
    for (const std::string_view text : kept) EXPECT_EQ(SanitizeControlCharacters(text), text) << text;
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
