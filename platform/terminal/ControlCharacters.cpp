#include "platform/terminal/ControlCharacters.hpp"

#include "platform/Text.hpp"
#include "platform/terminal/CodePoints.hpp"

namespace ZentuTelemetry::Platform::Terminal {
namespace {

// Written by ControlCharactersTables.py, which says why each range is here.
// Unicode 14.0.0
constexpr CodePointRange Invisible[] = {
    {0x000AD, 0x000AD}, {0x00600, 0x00605}, {0x0061C, 0x0061C}, {0x006DD, 0x006DD},
    {0x0070F, 0x0070F}, {0x00890, 0x00891}, {0x008E2, 0x008E2}, {0x0115F, 0x01160},
    {0x0180E, 0x0180E}, {0x0200B, 0x0200F}, {0x02028, 0x0202E}, {0x02060, 0x0206F},
    {0x03164, 0x03164}, {0x0FEFF, 0x0FEFF}, {0x0FFA0, 0x0FFA0}, {0x0FFF0, 0x0FFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE00FF}, {0xE01F0, 0xE0FFF},
};

bool IsControl(char32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F); }

}  // namespace

// U+FFFD rather than "?": it is the character set aside for "something that cannot be shown was
// here", so it is never mistaken for text the sender meant, and it is what the JSON reader puts in
// place of bytes that form no character.
std::string SanitizeControlCharacters(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t position = 0, length = 0; position < text.size(); position += length) {
        const char32_t codePoint = DecodeUtf8(text, position, length);
        if (codePoint != InvalidCodePoint && (IsControl(codePoint) || InRanges(codePoint, Invisible))) {
            clean += ReplacementCharacter;
        } else {
            clean += text.substr(position, length);
        }
    }
    return clean;
}

}  // namespace ZentuTelemetry::Platform::Terminal
