#include "core/JsonFields.hpp"

#include <fmt/format.h>

#include "core/Errors.hpp"

namespace ZentuTelemetry::Core {

std::optional<std::string> ReadText(std::string_view key, const Platform::JsonValue& value) {
    std::optional<std::string> text;
    if (!value.TextOrNull(text)) throw JsonFormatError(fmt::format("\"{}\" must be a string or null", key));
    return text;
}

}  // namespace ZentuTelemetry::Core
