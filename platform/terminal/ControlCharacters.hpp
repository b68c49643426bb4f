#pragma once

#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform::Terminal {

/// UTF-8 text with each control character (U+0000 to U+001F, U+007F to U+009F) replaced by
/// U+FFFD, so that text from elsewhere cannot move the cursor, recolour or retitle the user's
/// terminal. Everything else, invalid bytes included, is kept as it is.
std::string SanitizeControlCharacters(std::string_view text);

}  // namespace ZentuTelemetry::Platform::Terminal
