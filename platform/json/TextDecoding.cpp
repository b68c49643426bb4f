/*
 * Turns UTF-16 and UTF-32 text into UTF-8 and passes UTF-8 through unchecked. DecodeText lets the
 * byte-order mark pick the encoding, strips the mark and hands the rest to AppendAsUtf8, which
 * builds code units with ReadUnit and writes them through AppendCodePoint. The count of used bytes
 * that comes back tells the caller whether an incomplete unit or pair is left at the end.
 */
#include "platform/json/TextDecoding.hpp"

#include <cstdint>

#include <utf8.h>

namespace ZentuTelemetry::Platform {
namespace {

constexpr std::uint32_t Replacement = 0xFFFD;

// Does no bounds check: the caller makes sure that at + width lies within bytes. Little-endian
// bytes are taken last to first, so 3D D8 gives 0xD83D.
std::uint32_t ReadUnit(std::string_view bytes, std::size_t at, std::size_t width, bool littleEndian) {
    std::uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[at + (littleEndian ? width - 1 - k : k)]);
        unit = (unit << 8) | byte;
    }
    return unit;
}

void AppendCodePoint(std::string& out, std::uint32_t codePoint) {
    // Unpaired low surrogates arrive here too; utf8::append would throw on them.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = Replacement;
    utf8::append(static_cast<char32_t>(codePoint), std::back_inserter(out));
}

}  // namespace

TextEncoding DetectByteOrderMark(std::string_view bytes, std::size_t& markLength) {
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) { markLength = 3; return TextEncoding::Utf8; }
    // Tested before the UTF-16 mark FF FE, which is a prefix of this one and would otherwise match
    // first.
    if (starts("\xFF\xFE\x00\x00"sv)) { markLength = 4; return TextEncoding::Utf32LittleEndian; }
    if (starts("\x00\x00\xFE\xFF"sv)) { markLength = 4; return TextEncoding::Utf32BigEndian; }
    if (starts("\xFF\xFE"sv)) { markLength = 2; return TextEncoding::Utf16LittleEndian; }
    if (starts("\xFE\xFF"sv)) { markLength = 2; return TextEncoding::Utf16BigEndian; }
    markLength = 0;
    return TextEncoding::Utf8;
}

std::size_t AppendAsUtf8(std::string& out, std::string_view bytes, TextEncoding encoding) {
    const bool little = encoding == TextEncoding::Utf16LittleEndian || encoding == TextEncoding::Utf32LittleEndian;
    if (encoding == TextEncoding::Utf32LittleEndian || encoding == TextEncoding::Utf32BigEndian) {
        std::size_t at = 0;
        for (; at + 4 <= bytes.size(); at += 4) AppendCodePoint(out, ReadUnit(bytes, at, 4, little));
        return at;
    }
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const std::uint32_t unit = ReadUnit(bytes, at, 2, little);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs its partner; wait for it when it has not arrived yet.
            if (at + 4 > bytes.size()) break;
            const std::uint32_t next = ReadUnit(bytes, at + 2, 2, little);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                AppendCodePoint(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                at += 4;
                continue;
            }
            // Only the high surrogate is consumed, so the unit after it is read again in its own
            // right.
            AppendCodePoint(out, Replacement);
            at += 2;
            continue;
        }
        AppendCodePoint(out, unit);
        at += 2;
    }
    return at;
}

std::string DecodeText(std::string_view bytes) {
    std::size_t markLength = 0;
    const TextEncoding encoding = DetectByteOrderMark(bytes, markLength);
    bytes.remove_prefix(markLength);
    if (encoding == TextEncoding::Utf8) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    const std::size_t used = AppendAsUtf8(out, bytes, encoding);
    // One to three bytes can be left over; together they become a single U+FFFD.
    if (used < bytes.size()) AppendCodePoint(out, Replacement);
    return out;
}

}  // namespace ZentuTelemetry::Platform
