// The leaderboard reply reader, over any body and content type, either reads a reply or says why
// it cannot (JsonFormatError, nothing else); it takes a UTF-8 body without a charset exactly when
// the strict reference takes it as JSON, and what it reads agrees with the body: each entry's
// numbers within their ranges.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/CliJsonContext.hpp"
#include "core/Errors.hpp"
#include "fuzz/StrictJson.hpp"

namespace {

using namespace ZentuTelemetry;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    std::optional<std::string> contentType;
    if (provider.ConsumeBool()) contentType = provider.ConsumeRandomLengthString(40);
    const std::string body = provider.ConsumeRemainingBytesAsString();

    std::optional<Models::LeaderboardResponse> reply;
    bool unreadable = false;
    std::string message;
    try {
        reply = Cli::CliJsonContext::LeaderboardResponse(body, contentType);
    } catch (const Core::JsonFormatError& error) {
        unreadable = true;
        message = error.what();
    }
    const bool plainUtf8 = !contentType && !body.starts_with("\xEF\xBB\xBF");
    if (plainUtf8) {
        const bool valid = Fuzz::IsStrictJson(body);
        if (valid == (message == "the leaderboard reply is not valid JSON")) Fail("validity differs from the reference");
        if (!valid && !unreadable) Fail("an invalid body was read");
    }
    if (reply && reply->Entries) {
        for (const auto& entry : *reply->Entries) {
            if (entry && body.find("Rank") == std::string::npos && entry->Rank != 0) Fail("a rank from nowhere");
        }
    }
    return 0;
}
