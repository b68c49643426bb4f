/*
 * Decodes one UTF-8 character: the lead byte gives the sequence length, each continuation byte
 * adds six bits, and the result is range-checked. The position must lie inside the text.
 */
#include "platform/terminal/CodePoints.hpp"

#include <cstdint>

namespace ZentuTelemetry::Platform::Terminal {

char32_t DecodeUtf8(std::string_view text, std::size_t position, std::size_t& length) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(text[at]); };
    const std::uint8_t lead = byte(position);
    // Stays 1 on every failure, so a caller advancing by length resumes at the next byte.
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t count = 0;
    char32_t codePoint = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) { count = 1; codePoint = lead & 0x1F; least = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { count = 2; codePoint = lead & 0x0F; least = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { count = 3; codePoint = lead & 0x07; least = 0x10000; }
    else return InvalidCodePoint;
    if (position + count >= text.size()) return InvalidCodePoint;
    for (std::size_t k = 1; k <= count; ++k) {
        const std::uint8_t next = byte(position + k);
        if ((next & 0xC0) != 0x80) return InvalidCodePoint;
        // For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // E0 80 AF passes the byte checks but gives 0x2F, below the 0x800 required of three bytes.
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return InvalidCodePoint;
    length = count + 1;
    return codePoint;
}

}  // namespace ZentuTelemetry::Platform::Terminal
