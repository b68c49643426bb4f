// The JSON layer takes a text exactly when the strict reference does, copied or read in place,
// and so do the readers of config.json and of the leaderboard reply. What it reads is what the
// reference reads: the same kinds all the way down, integers and flags of the same value, strings
// of the same characters, arrays of the same elements, and for each member name of an object the
// value of its last member of that name.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CliJsonContext.hpp"
#include "core/Errors.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "fuzz/StrictJson.hpp"
#include "platform/json/JsonReader.hpp"

namespace {

using namespace ZentuTelemetry;
using Fuzz::StrictValue;
using Platform::JsonKind;
using Platform::JsonValue;

// Aborts so that the fuzzer records the current input as a crash.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

[[noreturn]] void Fail(const char* what, const std::string& where) {
    std::fprintf(stderr, "property broken: %s at %s\n", what, where.c_str());
    std::abort();
}

constexpr std::string_view Replacement = "\xEF\xBF\xBD";

// How many U+FFFD an invalid byte sequence becomes is the decoder's choice; where they stand is
// not. So strings are compared with each run of U+FFFD taken as one.
std::string WithReplacementRunsAsOne(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, Replacement.size()) == Replacement) {
            if (!std::string_view(out).ends_with(Replacement)) out += Replacement;
            at += Replacement.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

void Compare(const JsonValue& actual, const StrictValue& expected, const std::string& where);

void CompareNumber(const JsonValue& actual, const StrictValue& expected, const std::string& where) {
    const Fuzz::NumberClass type = Fuzz::ClassOfNumber(expected.Text);
    const JsonKind kind = actual.Kind();
    const bool same = (type == Fuzz::NumberClass::Integer && kind == JsonKind::Integer) ||
                      (type == Fuzz::NumberClass::Number && kind == JsonKind::Number) ||
                      (type == Fuzz::NumberClass::Huge && kind == JsonKind::HugeNumber);
    if (!same) Fail("a number of the wrong kind", where);
    if (type != Fuzz::NumberClass::Integer) return;
    errno = 0;
    const long long value = std::strtoll(expected.Text.c_str(), nullptr, 10);
    // Above the signed range an integer has no signed value to give.
    const std::optional<std::int64_t> signedValue = errno == ERANGE ? std::nullopt : std::optional<std::int64_t>(value);
    if (actual.Integer() != signedValue) Fail("an integer of another value", where);
}

void CompareObject(const Platform::JsonObject& actual, const StrictValue& expected, const std::string& where) {
    // The last member of each name, in the order the names first come.
    std::vector<std::string_view> names;
    std::vector<const StrictValue*> values;
    std::size_t longest = 0;
    for (std::size_t k = 0; k < expected.Keys.size(); ++k) {
        const std::string_view name = expected.Keys[k];
        longest = std::max(longest, name.size());
        // A name with a replaced sequence may be spelled otherwise by the reader; it is not looked up.
        if (name.find(Replacement) != std::string_view::npos) continue;
        const auto known = std::find(names.begin(), names.end(), name);
        if (known == names.end()) {
            names.push_back(name);
            values.push_back(&expected.Items[k]);
        } else {
            values[static_cast<std::size_t>(known - names.begin())] = &expected.Items[k];
        }
    }
    // A name longer than every member's fills the look-ups' free places: it must not be found.
    const std::string absent(longest + 1, '\x01');
    constexpr std::size_t PerLookUp = Platform::JsonDetail::KeyTable::MostKeys;
    for (std::size_t first = 0; first == 0 || first < names.size(); first += PerLookUp) {
        std::array<std::string_view, PerLookUp> keys;
        keys.fill(absent);
        const std::size_t count = std::min(PerLookUp, names.size() - first);
        std::copy_n(names.begin() + static_cast<std::ptrdiff_t>(first), count, keys.begin());
        const Platform::JsonKeys lookUp(keys);
        const auto members = actual.Members(lookUp);
        for (std::size_t k = 0; k < PerLookUp; ++k) {
            if (k >= count) {
                if (members[k]) Fail("a member that the object does not have", where);
                continue;
            }
            const std::string path = where + "." + std::string(keys[k]);
            if (!members[k]) Fail("a member not found", path);
            Compare(*members[k], *values[first + k], path);
        }
    }
}

void Compare(const JsonValue& actual, const StrictValue& expected, const std::string& where) {
    switch (expected.Type) {
    case StrictValue::Kind::Null:
        if (!actual.IsNull()) Fail("null read as another kind", where);
        return;
    case StrictValue::Kind::Flag:
        if (actual.Flag() != expected.Flag) Fail("a flag of another value", where);
        return;
    case StrictValue::Kind::Number: CompareNumber(actual, expected, where); return;
    case StrictValue::Kind::Text: {
        const std::optional<std::string_view> text = actual.Text();
        if (!text) Fail("a string read as another kind", where);
        if (WithReplacementRunsAsOne(*text) != WithReplacementRunsAsOne(expected.Text)) Fail("a string of other characters", where);
        return;
    }
    case StrictValue::Kind::Array: {
        const std::optional<Platform::JsonArray> array = actual.Array();
        if (!array) Fail("an array read as another kind", where);
        const std::vector<JsonValue> items = array->Items();
        if (items.size() != expected.Items.size()) Fail("an array of another length", where);
        for (std::size_t k = 0; k < items.size(); ++k) Compare(items[k], expected.Items[k], where + "[" + std::to_string(k) + "]");
        return;
    }
    case StrictValue::Kind::Object: {
        const std::optional<Platform::JsonObject> object = actual.Object();
        if (!object) Fail("an object read as another kind", where);
        CompareObject(*object, expected, where);
        return;
    }
    }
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

void Check(std::string_view text) {
    const std::optional<StrictValue> expected = Fuzz::ReadStrictJson(text);
    const bool valid = expected.has_value();
    if (valid != Fuzz::IsStrictJson(text)) Fail("the reference's reading and its check disagree");

    // Each value is looked at before the next parse, which ends it.
    static Platform::JsonReader reader;
    const auto copied = reader.Parse(text);
    if (copied.has_value() != valid) Fail(valid ? "a valid text was refused" : "an invalid text was taken");
    if (copied) Compare(*copied, *expected, "the copied text");

    std::string padded(text);
    padded.append(Platform::JsonReader::Padding, '"');
    const auto inPlace = reader.ParseInPlace(std::string_view(padded.data(), text.size()));
    if (inPlace.has_value() != valid) Fail("reading in place differs from reading a copy");
    if (inPlace) Compare(*inPlace, *expected, "the text read in place");

    if (!StartsWithByteOrderMark(text)) {
        const bool configInvalid = SaysInvalid([&] { Core::Config::ConfigJsonContext::ReadAppConfig(text); },
                                               "not valid JSON (one JSON object is expected, without comments or trailing commas)");
        if (configInvalid == valid) Fail("config.json reading disagrees with the reference");
        const bool replyInvalid = SaysInvalid([&] { Cli::CliJsonContext::LeaderboardResponse(text, std::nullopt); },
                                              "the leaderboard reply is not valid JSON");
        if (replyInvalid == valid) Fail("the leaderboard reply reading disagrees with the reference");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Check(text);
    // The text again as the later of two members of one name, one level deeper and after a
    // colon: mutation seldom writes a name twice by itself.
    Check(std::string(R"({"a":0,"a":)").append(text).append("}"));
    return 0;
}
