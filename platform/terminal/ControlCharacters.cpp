#include "platform/terminal/ControlCharacters.hpp"

namespace ZentuTelemetry::Platform::Terminal {

// U+FFFD rather than "?": it is the character set aside for "something that cannot be shown was
// here", so it is never mistaken for text the sender meant, and it is what the JSON reader puts in
// place of bytes that form no character.
std::string SanitizeControlCharacters(std::string_view text) {
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t position = 0; position < text.size(); ++position) {
        const auto byte = static_cast<unsigned char>(text[position]);
        const bool c0 = byte < 0x20 || byte == 0x7F;
        // In UTF-8 the C1 controls are the two bytes C2 80 to C2 9F.
        const bool c1 = byte == 0xC2 && position + 1 < text.size() &&
                        static_cast<unsigned char>(text[position + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[position + 1]) <= 0x9F;
        if (c0 || c1) {
            clean += Replacement;
            if (c1) ++position;
        } else {
            clean += text[position];
        }
    }
    return clean;
}

}  // namespace ZentuTelemetry::Platform::Terminal
