#include "core/config/JsonWriter.hpp"

#include <fmt/format.h>
#include <utf8.h>

#include "platform/Text.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

void AppendUnitEscape(std::string& out, std::uint32_t unit) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\u";
    // Takes four bits at a time from the top: 0x2B gives 0, 0, 2, B.
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

}  // namespace

JsonWriter::JsonWriter() : text_("{") {}

void JsonWriter::Key(std::string_view key) {
    text_ += first_ ? "\n  " : ",\n  ";
    first_ = false;
    AppendString(text_, key);
    text_ += ": ";
}

void JsonWriter::Member(std::string_view key, std::int64_t value) {
    Key(key);
    fmt::format_to(std::back_inserter(text_), "{}", value);
}

void JsonWriter::Member(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
}

void JsonWriter::Member(std::string_view key, const std::optional<std::string>& value) {
    Key(key);
    if (value) AppendString(text_, *value);
    else text_ += "null";
}

std::string JsonWriter::Finish() && {
    // Without members the result is "{}" on one line.
    text_ += first_ ? "}" : "\n}";
    return std::move(text_);
}

void JsonWriter::AppendString(std::string& out, std::string_view text) {
    out += '"';
    auto it = text.begin();
    const auto end = text.end();
    while (it != end) {
        const auto byte = static_cast<unsigned char>(*it);
        if (byte < 0x80) {
            ++it;
            switch (byte) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '"': case '&': case '\'': case '+': case '<': case '>': case '`': case 0x7F:
                AppendUnitEscape(out, byte);
                break;
            default:
                if (byte < 0x20) AppendUnitEscape(out, byte);
                else out += static_cast<char>(byte);
            }
            continue;
        }
        std::uint32_t codePoint = Platform::ReplacementCodePoint;
        const auto start = it;
        if (utf8::internal::validate_next(it, end, codePoint) != utf8::internal::UTF8_OK) {
            codePoint = Platform::ReplacementCodePoint;
            it = start + 1;
            // Skip the continuation bytes of the broken sequence, as one replacement.
            while (it != end && (static_cast<unsigned char>(*it) & 0xC0) == 0x80) ++it;
        }
        if (codePoint > 0xFFFF) {
            codePoint -= 0x10000;
            AppendUnitEscape(out, 0xD800 + (codePoint >> 10));
            AppendUnitEscape(out, 0xDC00 + (codePoint & 0x3FF));
        } else {
            AppendUnitEscape(out, codePoint);
        }
    }
    out += '"';
}

}  // namespace ZentuTelemetry::Core::Config
