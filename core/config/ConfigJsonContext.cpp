#include "core/config/ConfigJsonContext.hpp"

#include <array>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/JsonFields.hpp"
#include "core/config/JsonWriter.hpp"
#include "platform/json/JsonReader.hpp"
#include "platform/json/TextDecoding.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

using Platform::JsonValue;

bool ReadFlag(std::string_view key, const JsonValue& value) {
    const std::optional<bool> flag = value.Flag();
    if (!flag) throw JsonFormatError(fmt::format("\"{}\" must be true or false", key));
    return *flag;
}

using namespace std::string_view_literals;
constexpr Platform::JsonKeys Keys{std::array{"Version"sv, "UserId"sv, "ShareGlobal"sv, "ShareRepoName"sv,
                                             "SyncIntervalMinutes"sv, "Agent"sv, "BackendUrl"sv, "CreatedAt"sv,
                                             "LastSyncAt"sv}};

}  // namespace

std::string ConfigJsonContext::AppConfig(const Config::AppConfig& config) {
    JsonWriter writer;
    // Widened by hand, since a 32-bit integer would fit the 64-bit and the bool overload equally
    // well and the call would be ambiguous.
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
    const std::optional<JsonValue> root = reader.Parse(text);
    if (!root) {
        throw JsonFormatError("not valid JSON (one JSON object is expected, without comments or trailing commas)");
    }
    if (root->IsNull()) return std::nullopt;
    const std::optional<Platform::JsonObject> object = root->Object();
    if (!object) throw JsonFormatError("the top level must be a JSON object");

    // Missing keys read as 0, false or none; of duplicate keys the last one counts.
    const auto values = object->Members(Keys);
    auto read = [&](std::size_t k, auto reader) {
        return values[k] ? reader(Keys[k], *values[k]) : decltype(reader(Keys[k], *values[k])){};
    };
    return Config::AppConfig{read(0, ReadInteger<std::int32_t>),
                             read(1, ReadText),
                             read(2, ReadFlag),
                             read(3, ReadFlag),
                             read(4, ReadInteger<std::int32_t>),
                             read(5, ReadText),
                             read(6, ReadText),
                             read(7, ReadText),
                             read(8, ReadText)};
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
    // Finish can be called only on an rvalue, which marks the writer as used up; its text is moved
    // out.
    return std::move(writer).Finish();
}

}  // namespace ZentuTelemetry::Core::Config
