// The JSON layer takes a text exactly when the strict reference does, copied or read in place,
// and so do the readers of config.json and of the leaderboard reply; a lone number has the kind
// its text gives.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/CliJsonContext.hpp"
#include "core/Errors.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "fuzz/StrictJson.hpp"
#include "platform/json/JsonReader.hpp"

namespace {

using namespace ZentuTelemetry;
using Platform::JsonKind;

// Aborts so that the fuzzer records the current input as a crash.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// The harness leaves marked texts out of the config and reply comparisons, because the strict
// reference has no rule for a mark and refuses its first byte.
bool StartsWithByteOrderMark(std::string_view text) {
    for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFE\xFF"), std::string_view("\xFF\xFE")}) {
        if (text.substr(0, mark.size()) == mark) return true;
    }
    // The explicit length is needed because this mark begins with NULs: a view built from the bare
    // literal would be empty and would match every text.
    return text.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4);
}

// Whether reading threw the reader's own "not valid JSON" message.
template <class Read>
bool SaysInvalid(Read read, std::string_view invalidMessage) {
    // Only the message tells bad JSON from valid JSON that the reader refuses for another reason;
    // the latter, like a normal return, gives false.
    try {
        read();
    } catch (const Core::JsonFormatError& error) {
        return invalidMessage == error.what();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = Fuzz::IsStrictJson(text);

    static Platform::JsonReader reader;
    const auto copied = reader.Parse(text);
    if (copied.has_value() != valid) Fail(valid ? "a valid text was refused" : "an invalid text was taken");
    // A valid text without any of these characters holds no container, string, true, false or
    // null, so it is a lone number.
    if (copied && text.find_first_of("[{\"tfn") == std::string_view::npos) {
        // A valid text has a character that is not white space, so both searches succeed: " 42"
        // gives first 1, last 2 and length 2.
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        const std::size_t last = text.find_last_not_of(" \t\r\n");
        const Fuzz::NumberClass expected = Fuzz::ClassOfNumber(text.substr(first, last - first + 1));
        const JsonKind kind = copied->Kind();
        const bool same = (expected == Fuzz::NumberClass::Integer && kind == JsonKind::Integer) ||
                          (expected == Fuzz::NumberClass::Number && kind == JsonKind::Number) ||
                          (expected == Fuzz::NumberClass::Huge && kind == JsonKind::HugeNumber);
        if (!same) Fail("a number of the wrong kind");
    }

    std::string padded(text);
    // Quotes make reading past the end visible: an unterminated string such as "ab would be closed
    // by the padding if the reader counted it as text.
    padded.append(Platform::JsonReader::Padding, '"');
    if (reader.ParseInPlace(std::string_view(padded.data(), size)).has_value() != valid) {
        Fail("reading in place differs from reading a copy");
    }

    if (!StartsWithByteOrderMark(text)) {
        const bool configInvalid = SaysInvalid([&] { Core::Config::ConfigJsonContext::ReadAppConfig(text); },
                                               "not valid JSON (one JSON object is expected, without comments or trailing commas)");
        // The two flags are opposites when the readers agree, so equal values mean a disagreement.
        if (configInvalid == valid) Fail("config.json reading disagrees with the reference");
        const bool replyInvalid = SaysInvalid([&] { Cli::CliJsonContext::LeaderboardResponse(text, std::nullopt); },
                                              "the leaderboard reply is not valid JSON");
        if (replyInvalid == valid) Fail("the leaderboard reply reading disagrees with the reference");
    }
    return 0;
}
