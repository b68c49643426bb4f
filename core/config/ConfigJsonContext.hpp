#pragma once
// The JSON forms of AppConfig (config.json) and SubmitPayload (the upload body).

#include <optional>
#include <string>
#include <string_view>

#include "core/config/AppConfig.hpp"
#include "models/SubmitPayload.hpp"

namespace ZentuTelemetry::Core::Config {

class ConfigJsonContext {
public:
    ConfigJsonContext() = delete;

    /// The text of config.json for a configuration: every key in field order, absent texts as null.
    static std::string AppConfig(const Config::AppConfig& config);

    /// Reads the bytes of a config.json. nullopt for the document `null`. Throws JsonFormatError
    /// saying what is wrong (not JSON, not an object, which key holds the wrong kind of value).
    static std::optional<Config::AppConfig> ReadAppConfig(std::string_view bytes);

    /// The upload body: twelve lines, the ten members in field order.
    static std::string SubmitPayload(const Models::SubmitPayload& payload);
};

}  // namespace ZentuTelemetry::Core::Config
