// A configuration read, written and read again is unchanged, and what is written is strict,
// ASCII-only JSON that the writer writes again byte for byte. The configuration comes either from
// the input read as config.json or built from the input's bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include <utf8.h>

#include "core/Errors.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "fuzz/StrictJson.hpp"

namespace {

using namespace ZentuTelemetry;
using Core::Config::AppConfig;
using Core::Config::ConfigJsonContext;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void CheckRoundTrip(const AppConfig& config) {
    const std::string text = ConfigJsonContext::AppConfig(config);
    if (!Fuzz::IsStrictJson(text)) Fail("the writer wrote text that is not JSON");
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) Fail("the writer wrote a byte outside ASCII");
    }
    const std::optional<AppConfig> again = ConfigJsonContext::ReadAppConfig(text);
    if (!again || !(*again == config)) Fail("a configuration written and read again changed");
    if (ConfigJsonContext::AppConfig(*again) != text) Fail("writing again gave other text");
}

std::optional<std::string> TextFrom(FuzzedDataProvider& provider) {
    if (provider.ConsumeBool()) return std::nullopt;
    const std::string bytes = provider.ConsumeRandomLengthString(64);
    // Texts the program holds are Unicode: invalid UTF-8 never reaches the writer.
    std::string text;
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeBool()) {
        const AppConfig config{provider.ConsumeIntegral<std::int32_t>(), TextFrom(provider), provider.ConsumeBool(),
                               provider.ConsumeBool(), provider.ConsumeIntegral<std::int32_t>(), TextFrom(provider),
                               TextFrom(provider), TextFrom(provider), TextFrom(provider)};
        CheckRoundTrip(config);
        return 0;
    }
    const std::string bytes = provider.ConsumeRemainingBytesAsString();
    std::optional<AppConfig> config;
    try {
        config = ConfigJsonContext::ReadAppConfig(bytes);
    } catch (const Core::JsonFormatError&) {
        return 0;
    }
    if (config) CheckRoundTrip(*config);
    return 0;
}
