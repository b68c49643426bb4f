#pragma once
// Typed readings of a JSON member, shared by the strict readers of config.json and of the
// leaderboard reply.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonReader.hpp"

namespace ZentuTelemetry::Core {

/// The text of the member key: its string, or none for null. Any other value throws
/// JsonFormatError "\"key\" must be a string or null".
std::optional<std::string> ReadText(std::string_view key, const Platform::JsonValue& value);

/// The whole number of the member key, from min to max. Any other value (a fraction or exponent
/// too) throws JsonFormatError "\"key\" must be a whole number from MIN to MAX, without fraction
/// or exponent".
std::int64_t ReadInteger(std::string_view key, const Platform::JsonValue& value, std::int64_t min, std::int64_t max);

/// ReadInteger over the whole range of Integer.
template <typename Integer>
Integer ReadInteger(std::string_view key, const Platform::JsonValue& value) {
    using Limits = std::numeric_limits<Integer>;
    return static_cast<Integer>(ReadInteger(key, value, Limits::min(), Limits::max()));
}

}  // namespace ZentuTelemetry::Core
