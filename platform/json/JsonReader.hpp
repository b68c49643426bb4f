#pragma once
// Strict RFC 8259 reading, with the rules the fast parser underneath does not give by itself: at
// most 64 levels counting empty containers, invalid UTF-8 read as U+FFFD, and valid texts that it
// refuses (numbers beyond what 64 bits or a double hold, lone surrogate escapes) still read.
// Callers see only the small value view below.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class element;
class parser;
}

namespace ZentuTelemetry::Platform {

/// What a JSON value is. Integer: written without fraction or exponent and held in 64 bits
/// (signed, or unsigned above the signed range). Number: any other number that a double holds.
/// HugeNumber: a valid number that neither holds (an integer beyond 64 bits, an exponent past
/// the double range); it has no value.
enum class JsonKind { Null, Flag, Integer, Number, HugeNumber, Text, Array, Object };

class JsonObject;
class JsonArray;

/// One value of a parsed text: a view into its reader, valid until the reader's next Parse or
/// ReleaseMemory.
class JsonValue {
public:
    JsonKind Kind() const;
    bool IsNull() const { return Kind() == JsonKind::Null; }
    /// The integer when the value is an Integer within [min, max], otherwise none.
    std::optional<std::int64_t> Integer(std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                        std::int64_t max = std::numeric_limits<std::int64_t>::max()) const;
    /// The flag when the value is true or false.
    std::optional<bool> Flag() const;
    /// The unescaped text when the value is a string (a view like the value itself).
    std::optional<std::string_view> Text() const;
    /// Text or none: sets text to a copy of a string's text, or to none for null; false for any
    /// other kind.
    bool TextOrNull(std::optional<std::string>& text) const;
    std::optional<JsonObject> Object() const;
    std::optional<JsonArray> Array() const;

private:
    friend class JsonReader;
    friend class JsonObject;
    friend class JsonArray;
    simdjson::dom::element Element() const;
    void Store(const simdjson::dom::element& element);
    /// Another value of the same parse.
    JsonValue Sibling(const simdjson::dom::element& element) const;
    // Room for the parser's own element handle, which stays out of this header.
    alignas(std::max_align_t) std::array<unsigned char, 16> element_{};
    // The stand-in value that marks a HugeNumber in this parse; NaN (never a parsed value) when
    // the text had none.
    double huge_ = std::numeric_limits<double>::quiet_NaN();
};

class JsonObject {
public:
    /// For each of keys, the value of its last occurrence (later members of one name win), or
    /// none; the members are walked once whatever the number of keys.
    void Members(std::span<const std::string_view> keys, std::span<std::optional<JsonValue>> values) const;

    template <std::size_t N>
    std::array<std::optional<JsonValue>, N> Members(const std::array<std::string_view, N>& keys) const {
        std::array<std::optional<JsonValue>, N> values;
        Members(std::span<const std::string_view>(keys), std::span<std::optional<JsonValue>>(values));
        return values;
    }

private:
    friend class JsonValue;
    JsonValue value_;
};

class JsonArray {
public:
    /// The elements in order.
    std::vector<JsonValue> Items() const;

private:
    friend class JsonValue;
    JsonValue value_;
};

class JsonReader {
public:
    static constexpr std::size_t MaxDepth = 64;
    /// Bytes that ParseInPlace may read past the end of its text.
    static constexpr std::size_t Padding = 64;

    JsonReader();
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    /// Parses one JSON text (nothing but whitespace around one value). none for text that is not
    /// valid RFC 8259 JSON or nests deeper than MaxDepth. A lone surrogate escape reads as U+FFFD,
    /// invalid UTF-8 inside a string as U+FFFD.
    std::optional<JsonValue> Parse(std::string_view text);

    /// As Parse, for a text followed in memory by at least Padding readable bytes of any value:
    /// the text is read where it lies, without the copy that Parse makes.
    std::optional<JsonValue> ParseInPlace(std::string_view text);

    /// Gives back memory grown for a large text (buffers past a few hundred KB), to the system too:
    /// free blocks that the allocator kept are returned when anything was released.
    void ReleaseMemory();

private:
    bool ParseWith(simdjson::dom::parser& parser, std::string_view text, bool inPlace, JsonValue& value);
    bool ParseChecked(std::string_view text, bool inPlace, JsonValue& value);
    std::optional<JsonValue> ParseText(std::string_view text, bool inPlace);

    std::unique_ptr<simdjson::dom::parser> parser_;
    std::unique_ptr<simdjson::dom::parser> deepParser_;
    std::string buffer_;
    std::string repaired_;
    int lastError_ = 0;
};

}  // namespace ZentuTelemetry::Platform
