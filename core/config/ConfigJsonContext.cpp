#include "core/config/ConfigJsonContext.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/config/JsonWriter.hpp"
#include "platform/json/JsonReader.hpp"
#include "platform/json/TextDecoding.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::int32_t ReadInt32(std::string_view key, element value) {
    std::int64_t number = 0;
    const element_type type = value.type();
    if (type == element_type::INT64) number = value.get_int64().value_unsafe();
    if (type != element_type::INT64 || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw JsonFormatError(fmt::format(
            "\"{}\" must be a whole number from -2147483648 to 2147483647, without fraction or exponent", key));
    }
    return static_cast<std::int32_t>(number);
}

bool ReadFlag(std::string_view key, element value) {
    if (value.type() != element_type::BOOL) {
        throw JsonFormatError(fmt::format("\"{}\" must be true or false", key));
    }
    return value.get_bool().value_unsafe();
}

std::optional<std::string> ReadText(std::string_view key, element value) {
    if (value.type() == element_type::NULL_VALUE) return std::nullopt;
    if (value.type() != element_type::STRING) {
        throw JsonFormatError(fmt::format("\"{}\" must be a string or null", key));
    }
    return std::string(value.get_string().value_unsafe());
}

}  // namespace

std::string ConfigJsonContext::AppConfig(const Config::AppConfig& config) {
    JsonWriter writer;
    writer.Member("Version", std::int64_t{config.Version});
    writer.Member("UserId", config.UserId);
    writer.Member("ShareGlobal", config.ShareGlobal);
    writer.Member("ShareRepoName", config.ShareRepoName);
    writer.Member("SyncIntervalMinutes", std::int64_t{config.SyncIntervalMinutes});
    writer.Member("Agent", config.Agent);
    writer.Member("BackendUrl", config.BackendUrl);
    writer.Member("CreatedAt", config.CreatedAt);
    writer.Member("LastSyncAt", config.LastSyncAt);
    return std::move(writer).Finish();
}

std::optional<Config::AppConfig> ConfigJsonContext::ReadAppConfig(std::string_view bytes) {
    const std::string text = Platform::DecodeText(bytes);
    Platform::JsonReader reader;
    const std::optional<element> root = reader.Parse(text);
    if (!root) {
        throw JsonFormatError("not valid JSON (one JSON object is expected, without comments or trailing commas)");
    }
    if (root->type() == element_type::NULL_VALUE) return std::nullopt;
    if (root->type() != element_type::OBJECT) throw JsonFormatError("the top level must be a JSON object");

    // Missing keys read as 0, false or none; of duplicate keys the last one counts.
    Config::AppConfig config{};
    simdjson::dom::object object;
    if (root->get_object().get(object) != simdjson::SUCCESS) throw JsonFormatError("the top level must be a JSON object");
    for (const auto field : object) {
        const std::string_view key = field.key;
        if (key == "Version") config.Version = ReadInt32(key, field.value);
        else if (key == "UserId") config.UserId = ReadText(key, field.value);
        else if (key == "ShareGlobal") config.ShareGlobal = ReadFlag(key, field.value);
        else if (key == "ShareRepoName") config.ShareRepoName = ReadFlag(key, field.value);
        else if (key == "SyncIntervalMinutes") config.SyncIntervalMinutes = ReadInt32(key, field.value);
        else if (key == "Agent") config.Agent = ReadText(key, field.value);
        else if (key == "BackendUrl") config.BackendUrl = ReadText(key, field.value);
        else if (key == "CreatedAt") config.CreatedAt = ReadText(key, field.value);
        else if (key == "LastSyncAt") config.LastSyncAt = ReadText(key, field.value);
    }
    return config;
}

std::string ConfigJsonContext::SubmitPayload(const Models::SubmitPayload& payload) {
    JsonWriter writer;
    writer.Member("UserId", payload.UserId);
    writer.Member("Agent", payload.Agent);
    writer.Member("InputTokens", payload.InputTokens);
    writer.Member("OutputTokens", payload.OutputTokens);
    writer.Member("CacheReadTokens", payload.CacheReadTokens);
    writer.Member("CacheWriteTokens", payload.CacheWriteTokens);
    writer.Member("PeriodStart", payload.PeriodStart);
    writer.Member("PeriodEnd", payload.PeriodEnd);
    writer.Member("ClientVersion", payload.ClientVersion);
    writer.Member("RepoName", payload.RepoName);
    return std::move(writer).Finish();
}

}  // namespace ZentuTelemetry::Core::Config
