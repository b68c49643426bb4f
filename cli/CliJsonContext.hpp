#pragma once
// The front end's JSON binding: the leaderboard reply, read strictly from an answer's body.

#include <optional>
#include <string>
#include <string_view>

#include "models/LeaderboardResponse.hpp"

namespace ZentuTelemetry::Cli {

class CliJsonContext {
public:
    CliJsonContext() = delete;

    /// Reads the body of a leaderboard answer. The bytes are converted to UTF-8 first from the
    /// character set that contentType names (see BodyAsUtf8). Keys match field names exactly;
    /// other keys are skipped whatever they hold; a missing key gives 0 or none; of repeated keys
    /// the last counts. nullopt for the body `null`. Throws JsonFormatError when the reply is
    /// unreadable: not one strict JSON value, not an object, a number with fraction or exponent or
    /// outside its field's range, a value of the wrong kind, `null` for a number.
    static std::optional<Models::LeaderboardResponse> LeaderboardResponse(std::string_view body,
                                                                          const std::optional<std::string>& contentType);

    /// The body as UTF-8: as it is when contentType is none or names no charset, or names UTF-8;
    /// otherwise converted from the named charset (one pair of double quotes around the name
    /// removed), each byte that forms no character becoming U+FFFD. Throws JsonFormatError for a
    /// charset that cannot be converted from.
    static std::string BodyAsUtf8(std::string_view body, const std::optional<std::string>& contentType);
};

}  // namespace ZentuTelemetry::Cli
