#pragma once

#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform::Terminal {

/// UTF-8 text with each control character (U+0000 to U+001F, U+007F to U+009F) and each invisible
/// character that can reorder or hide text (every format character such as the bidirectional
/// overrides, zero-width characters, the soft hyphen and U+FEFF; the line and paragraph
/// separators; the Hangul fillers) replaced by U+FFFD, so that text from elsewhere can neither
/// drive the user's terminal nor display as something else. Everything else, invalid bytes
/// included, is kept as it is.
std::string SanitizeControlCharacters(std::string_view text);

}  // namespace ZentuTelemetry::Platform::Terminal
