#pragma once
// A small, slow, strict RFC 8259 reader for the harnesses to compare the JSON layer with: one
// value with white space around it, at most 64 levels counting every container. Inside strings
// any byte from 0x20 up is taken (invalid UTF-8 reads as U+FFFD) and \u escapes of lone
// surrogates are taken (as U+FFFD); numbers of any size are valid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZentuTelemetry::Fuzz {

enum class NumberClass { Integer, Number, Huge };

/// One value as the grammar reads it.
struct StrictValue {
    enum class Kind { Null, Flag, Number, Text, Array, Object };
    Kind Type = Kind::Null;
    bool Flag = false;
    /// A number as written, or a string's characters as UTF-8.
    std::string Text;
    /// An array's elements, or an object's member values, in order.
    std::vector<StrictValue> Items;
    /// An object's member names, one for each of Items, duplicates included.
    std::vector<std::string> Keys;
};

/// Whether text is one valid JSON text.
bool IsStrictJson(std::string_view text);

/// The value of a valid JSON text; none when it is not valid.
std::optional<StrictValue> ReadStrictJson(std::string_view text);

/// The class of a valid number text: Integer when written without fraction or exponent and held
/// in 64 bits (signed or unsigned), Huge when an integer beyond that or a magnitude past the
/// double range, Number otherwise.
NumberClass ClassOfNumber(std::string_view number);

constexpr std::size_t StrictMaxDepth = 64;

}  // namespace ZentuTelemetry::Fuzz
