#pragma once
// Typed readings of a JSON member, shared by the strict readers of config.json and of the
// leaderboard reply.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonReader.hpp"

namespace ZentuTelemetry::Core {

/// The text of the member key: its string, or none for null. Any other value throws
/// JsonFormatError "\"key\" must be a string or null".
std::optional<std::string> ReadText(std::string_view key, const Platform::JsonValue& value);

}  // namespace ZentuTelemetry::Core
