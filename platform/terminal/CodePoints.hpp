#pragma once
// UTF-8 decoding and sorted code point range tables, shared by the width and sanitising rules.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace ZentuTelemetry::Platform::Terminal {

struct CodePointRange {
    char32_t First;
    char32_t Last;
};

/// Whether codePoint lies in one of the ranges, which are sorted and do not overlap.
template <std::size_t Count>
bool InRanges(char32_t codePoint, const CodePointRange (&ranges)[Count]) {
    const auto* found = std::upper_bound(std::begin(ranges), std::end(ranges), codePoint,
                                         [](char32_t value, const CodePointRange& range) { return value < range.First; });
    return found != std::begin(ranges) && codePoint <= std::prev(found)->Last;
}

/// What DecodeUtf8 gives for a byte that starts no well-formed sequence.
constexpr char32_t InvalidCodePoint = 0xFFFFFFFF;

/// The code point at position and its length in bytes; InvalidCodePoint with length 1 for a byte
/// that starts no well-formed sequence (overlong forms and surrogates included).
char32_t DecodeUtf8(std::string_view text, std::size_t position, std::size_t& length);

}  // namespace ZentuTelemetry::Platform::Terminal
