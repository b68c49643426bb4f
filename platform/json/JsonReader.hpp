#pragma once
// Strict RFC 8259 reading, with the rules the fast parser underneath does not give by itself: at
// most 64 levels counting empty containers, invalid UTF-8 read as U+FFFD, and valid texts that it
// refuses (numbers beyond what 64 bits or a double hold, lone surrogate escapes) still read.
// Callers see only the small value view below; the parser and its types stay in the .cpp.
//
// The view is shaped by the log reader, which makes a few values for every line: a value is a
// copy of the parser's 16-byte element handle with its kind and integer read when it is made,
// held by value and made where it stays (in a parse's result, in JsonMembers), so that a line's
// values cost neither an allocation nor a copy. bench/ParserBench shows it (lines of many short
// fields, about 1.6 GB/s on one core): a result copied out instead of made in place measured 1%
// slower, while the accessors measured the same out of line as inline, so they live in the .cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZentuTelemetry::Platform {

/// What a JSON value is. Integer: written without fraction or exponent and held in 64 bits
/// (signed, or unsigned above the signed range). Number: any other number that a double holds.
/// HugeNumber: a valid number that neither holds (an integer beyond 64 bits, an exponent past
/// the double range); it has no value.
enum class JsonKind { Null, Flag, Integer, Number, HugeNumber, Text, Array, Object };

namespace JsonDetail {

// Where a value lies in its parse: the parser's element handle as bytes, and the stand-in value
// that marks a HugeNumber in this parse (NaN, never a parsed value, when the text had none).
struct Node {
    alignas(8) std::array<unsigned char, 16> element;
    double huge;
};

// Member names chained by their length, so that a member meets only the names of its own length.
struct KeyTable {
    static constexpr std::size_t MostKeys = 32;
    static constexpr std::size_t ShortKeys = 64;
    static constexpr std::uint8_t None = 0xFF;

    constexpr KeyTable(const std::string_view* names, std::size_t count) {
        for (auto& first : firstOfLength) first = None;
        for (std::size_t k = count; k-- > 0;) {
            keys[k] = names[k];
            const std::size_t length = names[k].size() % ShortKeys;
            nextOfLength[k] = firstOfLength[length];
            firstOfLength[length] = static_cast<std::uint8_t>(k);
        }
    }

    std::array<std::string_view, MostKeys> keys{};
    std::array<std::uint8_t, ShortKeys> firstOfLength{};
    std::array<std::uint8_t, MostKeys> nextOfLength{};
};

// The reader's own way into a value's fields; defined where the parser is.
struct Access;

}  // namespace JsonDetail

class JsonObject;
class JsonArray;

/// One value of a parsed text: a view into its reader, valid until the reader's next Parse or
/// ReleaseMemory.
class JsonValue {
    struct Blank {};

public:
    /// Only the reader makes values (Blank is its own): every field is set when it stores one.
    explicit JsonValue(Blank) {}

    JsonKind Kind() const;
    bool IsNull() const;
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
    friend JsonDetail::Access;
    template <std::size_t N>
    friend class JsonMembers;
    // Left unset until the reader stores a value, which sets every field.
    JsonValue() = default;

    JsonDetail::Node node_;
    std::int64_t integer_;
    JsonKind kind_;
    bool signedInteger_;
};

/// Member names that are looked up together, prepared once (at compile time for constants).
template <std::size_t N>
class JsonKeys {
public:
    static_assert(N <= JsonDetail::KeyTable::MostKeys);
    constexpr explicit JsonKeys(const std::array<std::string_view, N>& keys) : table_(keys.data(), N) {}

    std::string_view operator[](std::size_t k) const { return table_.keys[k]; }

private:
    friend class JsonObject;
    JsonDetail::KeyTable table_;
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
        Find(keys.table_, members.values_, members.found_);
        return members;
    }

private:
    friend class JsonValue;
    explicit JsonObject(const JsonDetail::Node& node) : node_(node) {}
    void Find(const JsonDetail::KeyTable& keys, JsonValue* values, std::uint32_t& found) const;

    JsonDetail::Node node_;
};

class JsonArray {
public:
    /// The elements in order.
    std::vector<JsonValue> Items() const;

private:
    friend class JsonValue;
    explicit JsonArray(const JsonDetail::Node& node) : node_(node) {}

    JsonDetail::Node node_;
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
    struct Parsers;
    std::unique_ptr<Parsers> parsers_;
};

}  // namespace ZentuTelemetry::Platform
