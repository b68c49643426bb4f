#include "core/JsonFields.hpp"

#include <fmt/format.h>

#include "core/Errors.hpp"

namespace ZentuTelemetry::Core {

std::optional<std::string> ReadText(std::string_view key, const Platform::JsonValue& value) {
    std::optional<std::string> text;
    if (!value.TextOrNull(text)) throw JsonFormatError(fmt::format("\"{}\" must be a string or null", key));
    return text;
}

std::int64_t ReadInteger(std::string_view key, const Platform::JsonValue& value, std::int64_t min, std::int64_t max) {
    if (const std::optional<std::int64_t> number = value.Integer(min, max)) return *number;
    throw JsonFormatError(
        fmt::format("\"{}\" must be a whole number from {} to {}, without fraction or exponent", key, min, max));
}

}  // namespace ZentuTelemetry::Core
