#include "platform/terminal/DisplayWidth.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

TEST(DisplayWidthTest, CountsTerminalColumns) {
    struct Case {
        std::string_view text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"plain ascii", 11},
        {"日本語", 6},                     // CJK ideographs
        {"한국", 4},                       // Hangul syllables
        {"\u1100\u1161", 2},               // a Hangul syllable from its leading and medial jamo
        {"ＡＢ", 4},                       // fullwidth forms
        {"\U00020000", 2},                 // supplementary ideographic plane
        {"🚀", 2},                         // emoji presentation
        {"e\u0301", 1},                    // combining acute accent
        {"a\u20DD", 1},                    // enclosing circle
        {"a\u200Db", 2},                   // zero-width joiner
        {"\u00AD", 1},                     // the soft hyphen is shown
        {"✓ ✗ — …", 7},                    // the check, cross, dash and ellipsis the commands print
        {"\x1b\t\x7f\u0085", 0},           // control characters
        {"a\xff" "b", 3},                  // a byte that starts no character
        {"\xe6\x97", 2},                   // a sequence cut short: each byte shows as a replacement
        {"\xed\xa0\x80", 3},               // an encoded surrogate is no character
        {"\xc0\xaf", 2},                   // nor is an overlong form
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidthTest, PrefixStopsBeforeTheCharacterThatWouldNotFit) {
    EXPECT_EQ(PrefixLengthForWidth("日本語", 3), 3u);
    EXPECT_EQ(PrefixLengthForWidth("日本語", 4), 6u);
    EXPECT_EQ(PrefixLengthForWidth("e\u0301x", 1), 3u);  // the accent stays with its letter
    EXPECT_EQ(PrefixLengthForWidth("abc", 10), 3u);
    EXPECT_EQ(PrefixLengthForWidth("abc", 0), 0u);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
