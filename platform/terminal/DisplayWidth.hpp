#pragma once
// How many terminal columns text takes: wide East Asian characters two, combining marks none.

#include <cstddef>
#include <string_view>

namespace ZentuTelemetry::Platform::Terminal {

/// The columns one code point takes: 0 for combining marks, format and control characters,
/// 2 for East Asian Wide and Fullwidth characters, 1 for every other.
int CodePointWidth(char32_t codePoint);

/// The columns UTF-8 text takes; each byte that forms no character counts as one column,
/// as the terminal shows a replacement character for it.
std::size_t DisplayWidth(std::string_view text);

/// The length in bytes of the longest start of text that takes at most maxWidth columns. Combining
/// marks that follow the last character that fits are kept with it.
std::size_t PrefixLengthForWidth(std::string_view text, std::size_t maxWidth);

}  // namespace ZentuTelemetry::Platform::Terminal
