#pragma once
// Byte-order marks: a text that starts with one is read in the encoding it names.

#include <cstddef>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Platform {

enum class TextEncoding { Utf8, Utf16LittleEndian, Utf16BigEndian, Utf32LittleEndian, Utf32BigEndian };

/// The encoding named by a byte-order mark at the start of bytes, and the mark's length
/// (0 and Utf8 when there is none).
TextEncoding DetectByteOrderMark(std::string_view bytes, std::size_t& markLength);

/// Appends bytes of the given UTF-16 or UTF-32 encoding to out as UTF-8; units that form no
/// character become U+FFFD. Returns how many bytes were used: a trailing partial unit is left.
std::size_t AppendAsUtf8(std::string& out, std::string_view bytes, TextEncoding encoding);

/// The whole text as UTF-8 without its byte-order mark. UTF-8 input is returned as it is
/// (invalid sequences are left for the JSON reader to replace).
std::string DecodeText(std::string_view bytes);

}  // namespace ZentuTelemetry::Platform
