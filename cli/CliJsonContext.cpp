#include "cli/CliJsonContext.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <iconv.h>

#include <fmt/format.h>

#include "core/Errors.hpp"
#include "core/JsonFields.hpp"
#include "platform/Text.hpp"
#include "platform/json/JsonReader.hpp"

namespace ZentuTelemetry::Cli {
namespace {

using Core::JsonFormatError;
using Platform::JsonValue;

// The value of the first charset parameter of a Content-Type value; none when there is none.
std::optional<std::string> CharsetOf(std::string_view contentType) {
    std::size_t start = contentType.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = contentType.find(';', start + 1);
        const std::string_view parameter =
            contentType.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        const std::size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            Platform::EqualsIgnoringAsciiCase(Platform::Trim(parameter.substr(0, equals)), "charset")) {
            std::string_view name = Platform::Trim(parameter.substr(equals + 1));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            return std::string(name);
        }
        start = end;
    }
    return std::nullopt;
}

struct IconvCloser {
    void operator()(iconv_t descriptor) const { iconv_close(descriptor); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

std::string ConvertToUtf8(std::string_view bytes, const std::string& charset) {
    // An empty name would make iconv use the locale's charset.
    const iconv_t descriptor = charset.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", charset.c_str());
    if (descriptor == reinterpret_cast<iconv_t>(-1)) {
        throw JsonFormatError(fmt::format("the charset \"{}\" cannot be converted from", charset));
    }
    const Converter converter(descriptor);
    std::string out;
    char buffer[4096];
    const auto flushed = [&](char* output) { out.append(buffer, static_cast<std::size_t>(output - buffer)); };
    char* input = const_cast<char*>(bytes.data());
    std::size_t inputLeft = bytes.size();
    while (inputLeft > 0) {
        char* output = buffer;
        std::size_t outputLeft = sizeof buffer;
        const std::size_t result = iconv(descriptor, &input, &inputLeft, &output, &outputLeft);
        const int error = errno;
        flushed(output);
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        out += Platform::ReplacementCharacter;
        if (error == EILSEQ) {
            ++input;
            --inputLeft;
        } else {
            // The text ends inside a character.
            inputLeft = 0;
        }
    }
    // A stateful charset may still owe the sequence that returns it to its initial state.
    char* output = buffer;
    std::size_t outputLeft = sizeof buffer;
    iconv(descriptor, nullptr, nullptr, &output, &outputLeft);
    flushed(output);
    return out;
}

using namespace std::string_view_literals;
// The order of these names fixes the member indexes that ReadEntry uses, so change both together.
constexpr Platform::JsonKeys EntryKeys{std::array{"Rank"sv, "UserId"sv, "TotalTokens"sv, "RepoName"sv}};
constexpr Platform::JsonKeys ReplyKeys{std::array{"Entries"sv}};

std::optional<Models::LeaderboardEntry> ReadEntry(const JsonValue& value) {
    if (value.IsNull()) return std::nullopt;
    const std::optional<Platform::JsonObject> object = value.Object();
    if (!object) throw JsonFormatError("each element of \"Entries\" must be an object or null");
    const auto members = object->Members(EntryKeys);
    const JsonValue* rank = members[0];
    const JsonValue* userId = members[1];
    const JsonValue* totalTokens = members[2];
    const JsonValue* repoName = members[3];
    return Models::LeaderboardEntry{rank ? Core::ReadInteger<std::int32_t>(EntryKeys[0], *rank) : 0,
                                    userId ? Core::ReadText(EntryKeys[1], *userId) : std::nullopt,
                                    totalTokens ? Core::ReadInteger<std::int64_t>(EntryKeys[2], *totalTokens) : 0,
                                    repoName ? Core::ReadText(EntryKeys[3], *repoName) : std::nullopt};
}

// Keeps null and an empty array apart: null gives none, [] gives an empty list. Null elements stay
// in the list as none, so positions match the reply.
std::optional<std::vector<std::optional<Models::LeaderboardEntry>>> ReadEntries(const JsonValue& value) {
    if (value.IsNull()) return std::nullopt;
    const std::optional<Platform::JsonArray> array = value.Array();
    if (!array) throw JsonFormatError("\"Entries\" must be an array or null");
    std::vector<std::optional<Models::LeaderboardEntry>> list;
    for (const JsonValue& item : array->Items()) list.push_back(ReadEntry(item));
    return list;
}

}  // namespace

std::string CliJsonContext::BodyAsUtf8(std::string_view body, const std::optional<std::string>& contentType) {
    const std::optional<std::string> charset = contentType ? CharsetOf(*contentType) : std::nullopt;
    if (!charset) return std::string(body);
    if (Platform::EqualsIgnoringAsciiCase(*charset, "utf-8") || Platform::EqualsIgnoringAsciiCase(*charset, "utf8")) {
        return std::string(body);
    }
    return ConvertToUtf8(body, *charset);
}

std::optional<Models::LeaderboardResponse> CliJsonContext::LeaderboardResponse(
    std::string_view body, const std::optional<std::string>& contentType) {
    std::string text = BodyAsUtf8(body, contentType);
    // One byte-order mark only says the text is UTF-8; the JSON reader would refuse the reply for it.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    Platform::JsonReader reader;
    const std::optional<JsonValue> root = reader.Parse(text);
    if (!root) throw JsonFormatError("the leaderboard reply is not valid JSON");
    // The body null gives no response at all, while {} gives a response whose entries are none.
    if (root->IsNull()) return std::nullopt;
    const std::optional<Platform::JsonObject> object = root->Object();
    if (!object) throw JsonFormatError("the leaderboard reply must be a JSON object");
    const auto members = object->Members(ReplyKeys);
    const JsonValue* entriesValue = members[0];
    auto entries = entriesValue ? ReadEntries(*entriesValue) : std::nullopt;
    return Models::LeaderboardResponse{std::move(entries)};
}

}  // namespace ZentuTelemetry::Cli
