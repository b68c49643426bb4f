/*
 * Checks Trim against sets of characters, and the replacement character's text against its code
 * point.
 */
#include "platform/Text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <utf8.h>

namespace ZentuTelemetry::Platform {
namespace {

TEST(TextTest, TrimTakesOnlyTheGivenCharactersAndOnlyAtTheEnds) {
    struct Case {
        std::string_view Text;
        std::string_view Trimmed;
        std::string_view Expected;
    };
    // A character outside the set stops the trimming: with blanks and tabs only, "\nactive\r\n"
    // stays whole. Text made only of trimmed characters becomes empty.
    for (const Case& c : {
             Case{" \t 12 \t", BlanksAndTabs, "12"},
             Case{"a b\tc", BlanksAndTabs, "a b\tc"},
             Case{" \t ", BlanksAndTabs, ""},
             Case{"", BlanksAndTabs, ""},
             Case{"x", BlanksAndTabs, "x"},
             Case{"\nactive\r\n", BlanksAndTabs, "\nactive\r\n"},
             Case{"\v\f active\r\n", WhiteSpace, "active"},
             Case{"\n\n", WhiteSpace, ""},
         }) {
        EXPECT_EQ(Trim(c.Text, c.Trimmed), c.Expected) << '"' << c.Text << '"';
    }
    EXPECT_EQ(Trim(" yes "), "yes");
}

TEST(TextTest, TheReplacementCharacterIsItsCodePointInUtf8) {
    std::string encoded;
    // Encoding the number with the UTF-8 library proves that the two constants name the same
    // character.
    utf8::append(static_cast<char32_t>(ReplacementCodePoint), std::back_inserter(encoded));
    EXPECT_EQ(encoded, ReplacementCharacter);
    EXPECT_EQ(ReplacementCodePoint, 0xFFFDu);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
