#pragma once
// Small text helpers shared by every layer.

#include <cstdint>
#include <string_view>

namespace ZentuTelemetry::Platform {

/// U+FFFD REPLACEMENT CHARACTER: what stands for bytes that form no character, or for a character
/// that cannot be shown or written.
inline constexpr std::uint32_t ReplacementCodePoint = 0xFFFD;
/// The replacement character in UTF-8.
inline constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

/// Blanks and tabs: what surrounds the parts of a header value or an answer typed at a prompt.
inline constexpr std::string_view BlanksAndTabs = " \t";
/// Every white-space character of the C locale.
inline constexpr std::string_view WhiteSpace = " \t\n\v\f\r";

/// text without the characters of trimmed at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view trimmed = BlanksAndTabs) {
    const std::size_t first = text.find_first_not_of(trimmed);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(trimmed) - first + 1);
}

/// Whether text equals lowerCase (written in lower case) when A to Z count as a to z; no other
/// letter has a case here, as in protocol names and typed answers.
constexpr bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lowerCase[k]) return false;
    }
    return true;
}

}  // namespace ZentuTelemetry::Platform
