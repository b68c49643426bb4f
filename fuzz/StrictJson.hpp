#pragma once
// A small, slow, strict RFC 8259 validator for the harnesses to compare the JSON layer with:
// one value with white space around it, at most 64 levels counting every container. Inside
// strings any byte from 0x20 up is taken (invalid UTF-8 reads as U+FFFD) and \u escapes of lone
// surrogates are taken; numbers of any size are valid.

#include <cstddef>
#include <string_view>

namespace ZentuTelemetry::Fuzz {

enum class NumberClass { Integer, Number, Huge };

/// Whether text is one valid JSON text.
bool IsStrictJson(std::string_view text);

/// The class of a valid number text: Integer when written without fraction or exponent and held
/// in 64 bits (signed or unsigned), Huge when an integer beyond that or a magnitude past the
/// double range, Number otherwise.
NumberClass ClassOfNumber(std::string_view number);

constexpr std::size_t StrictMaxDepth = 64;

}  // namespace ZentuTelemetry::Fuzz
