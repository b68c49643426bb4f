#pragma once
// The writer of every JSON text zentu produces: one flat object, indented by two blanks, LF line
// ends, no final line break, and entirely ASCII through its escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZentuTelemetry::Core::Config {

class JsonWriter {
public:
    JsonWriter();

    void Member(std::string_view key, std::int64_t value);
    void Member(std::string_view key, bool value);
    void Member(std::string_view key, const std::optional<std::string>& value);

    /// Closes the object and returns the text.
    std::string Finish() &&;

    /// Appends text as a JSON string: quotation marks, short escapes for \b \t \n \f \r and the
    /// backslash, \uXXXX (uppercase) for the quotation mark, & ' + < > `, the other control
    /// characters and everything above U+007E (two escaped surrogates above U+FFFF).
    /// Invalid UTF-8 is written as U+FFFD.
    static void AppendString(std::string& out, std::string_view text);

private:
    void Key(std::string_view key);

    std::string text_;
    bool first_ = true;
};

}  // namespace ZentuTelemetry::Core::Config
