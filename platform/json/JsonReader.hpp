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
    struct Blank {};

public:
    /// Only the reader makes values (Blank is its own): every field is set when it stores one.
    explicit JsonValue(Blank) {}

    JsonKind Kind() const { return kind_; }
    bool IsNull() const { return kind_ == JsonKind::Null; }
    /// The integer when the value is an Integer within [min, max], otherwise none.
    std::optional<std::int64_t> Integer(std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                                        std::int64_t max = std::numeric_limits<std::int64_t>::max()) const {
        if (kind_ != JsonKind::Integer || !signedInteger_ || integer_ < min || integer_ > max) return std::nullopt;
        return integer_;
    }
    /// The flag when the value is true or false.
    std::optional<bool> Flag() const {
        if (kind_ != JsonKind::Flag) return std::nullopt;
        return integer_ != 0;
    }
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
    template <std::size_t N>
    friend class JsonMembers;
    // Values are made by a parse alone; left unset until Store, which sets every field.
    JsonValue() = default;
    simdjson::dom::element Element() const;
    /// Takes element as this value, huge being the stand-in for HugeNumber of its parse.
    void Store(const simdjson::dom::element& element, double huge);

    // Room for the parser's own element handle, which stays out of this header.
    alignas(8) std::array<unsigned char, 16> element_;
    // The stand-in value that marks a HugeNumber in this parse; NaN (never a parsed value) when
    // the text had none.
    double huge_;
    // Read once when the value is made: the log reader asks each value for its kind and number.
    std::int64_t integer_;
    JsonKind kind_;
    bool signedInteger_;
};

template <std::size_t N>
class JsonMembers;

/// Member names that are looked up together, prepared once (at compile time for constants):
/// chained by their length, so that a member meets only the names of its own length.
class JsonKeySet {
public:
    static constexpr std::size_t MostKeys = 32;

    std::size_t Count() const { return count_; }
    std::string_view operator[](std::size_t k) const { return keys_[k]; }

protected:
    constexpr JsonKeySet(const std::string_view* keys, std::size_t count) : count_(count) {
        for (auto& first : firstOfLength_) first = None;
        for (std::size_t k = count; k-- > 0;) {
            keys_[k] = keys[k];
            const std::size_t length = keys[k].size() % ShortKeys;
            nextOfLength_[k] = firstOfLength_[length];
            firstOfLength_[length] = static_cast<std::uint8_t>(k);
        }
    }

private:
    friend class JsonObject;
    static constexpr std::size_t ShortKeys = 64;
    static constexpr std::uint8_t None = 0xFF;

    std::size_t count_;
    std::array<std::string_view, MostKeys> keys_{};
    std::array<std::uint8_t, ShortKeys> firstOfLength_{};
    std::array<std::uint8_t, MostKeys> nextOfLength_{};
};

template <std::size_t N>
class JsonKeys : public JsonKeySet {
public:
    static_assert(N <= MostKeys);
    constexpr explicit JsonKeys(const std::array<std::string_view, N>& keys) : JsonKeySet(keys.data(), N) {}
};

template <std::size_t N>
JsonKeys(const std::array<std::string_view, N>&) -> JsonKeys<N>;

/// The values found for a JsonKeys: members[k] is the value of key k, or null when the object
/// has no member of that name. The values live here, views like any value.
template <std::size_t N>
class JsonMembers {
public:
    const JsonValue* operator[](std::size_t k) const { return (found_ >> k) & 1 ? &values_[k] : nullptr; }

private:
    friend class JsonObject;
    // Left unset but for the ones found: a log line asks for a few members of each of its objects.
    JsonValue values_[N];
    std::uint32_t found_ = 0;
};

class JsonObject {
public:
    /// For each of keys, the value of its last occurrence (later members of one name win); the
    /// members are walked once whatever the number of keys.
    template <std::size_t N>
    JsonMembers<N> Members(const JsonKeys<N>& keys) const {
        JsonMembers<N> members;
        Members(keys, members.values_, members.found_);
        return members;
    }

private:
    friend class JsonValue;
    JsonObject(const std::array<unsigned char, 16>& element, double huge) : element_(element), huge_(huge) {}
    void Members(const JsonKeySet& keys, JsonValue* values, std::uint32_t& found) const;
    // The object's own element and its parse's stand-in, not a whole value: copying a value
    // just written field by field stalls on store forwarding, measured in the log reader.
    std::array<unsigned char, 16> element_;
    double huge_;
};

class JsonArray {
public:
    /// The elements in order.
    std::vector<JsonValue> Items() const;

private:
    friend class JsonValue;
    JsonArray(const std::array<unsigned char, 16>& element, double huge) : element_(element), huge_(huge) {}
    std::array<unsigned char, 16> element_;
    double huge_;
};

inline std::optional<JsonObject> JsonValue::Object() const {
    if (kind_ != JsonKind::Object) return std::nullopt;
    return JsonObject(element_, huge_);
}

inline std::optional<JsonArray> JsonValue::Array() const {
    if (kind_ != JsonKind::Array) return std::nullopt;
    return JsonArray(element_, huge_);
}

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
    bool ParseRepairing(std::string_view text, bool inPlace, JsonValue& value);
    std::optional<JsonValue> ParseText(std::string_view text, bool inPlace);

    std::unique_ptr<simdjson::dom::parser> parser_;
    std::unique_ptr<simdjson::dom::parser> deepParser_;
    std::string buffer_;
    std::string repaired_;
    int lastError_ = 0;
};

}  // namespace ZentuTelemetry::Platform
