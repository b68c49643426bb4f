// A log read in passes at arbitrary cut points, as the daemon reads a file that grows (each pass
// from the stored offset to the end of what is written so far; the offset stored only after a
// pass that found usage), gives the same sums as one pass over the whole file, and never stores an
// offset past what is written or between a CR and its LF. A line that fails the pass holds every
// later pass at its place: then the sums are those of one pass up to the last stored offset.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Errors.hpp"
#include "core/parsing/LogParser.hpp"
#include "platform/json/JsonReader.hpp"

namespace {

using namespace ZentuTelemetry;
using Core::Parsing::LogParser;

struct Sums {
    std::int64_t Records = 0, Input = 0, Output = 0, CacheRead = 0, CacheWrite = 0;
    bool operator==(const Sums&) const = default;
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// One pass as the daemon makes it; none when the pass failed on a line.
std::optional<std::vector<Models::TokenUsage>> Pass(const LogParser& parser, std::string_view written,
                                                    std::int64_t offset, std::int64_t& newOffset) {
    try {
        return parser.ParseBytes(written, offset, newOffset, "fuzz");
    } catch (const Core::JsonFormatError&) {
        return std::nullopt;
    }
}

void Add(Sums& sums, const std::vector<Models::TokenUsage>& usages) {
    for (const auto& usage : usages) {
        // Wrapping sums: the property compares them, and huge counts are valid input.
        auto add = [](std::int64_t& to, std::int64_t value) {
            to = static_cast<std::int64_t>(static_cast<std::uint64_t>(to) + static_cast<std::uint64_t>(value));
        };
        ++sums.Records;
        add(sums.Input, usage.InputTokens);
        add(sums.Output, usage.OutputTokens);
        add(sums.CacheRead, usage.CacheReadTokens);
        add(sums.CacheWrite, usage.CacheWriteTokens);
    }
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A writer writes whole lines, so a pass may see the first part of one. When that part is a
// complete JSON text but the whole line is something else, the reader cannot tell it from a
// finished line: such cuts are outside what the property covers.
bool CutLeavesAJsonPrefix(std::string_view content, std::size_t cut, Platform::JsonReader& reader) {
    if (cut == 0 || cut >= content.size() || IsLineEnd(content[cut - 1])) return false;
    std::size_t start = content.find_last_of("\r\n", cut - 1);
    // The mark at the start of the file is not part of its first line.
    start = start != std::string_view::npos ? start + 1 : content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (start > cut) return false;
    std::size_t end = content.find_first_of("\r\n", cut);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view rest = content.substr(cut, end - cut);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) return false;
    return reader.Parse(content.substr(start, cut - start)).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t cutCount = provider.ConsumeIntegralInRange<std::size_t>(0, 6);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cutCount; ++i) cuts.push_back(provider.ConsumeIntegral<std::uint16_t>());
    const std::string content = provider.ConsumeRemainingBytesAsString();
    for (std::size_t& cut : cuts) cut %= content.size() + 1;
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(content.size());

    // A UTF-16 or UTF-32 mark is read only where a pass starts, so such files are read whole.
    const std::string_view start(content.data(), std::min<std::size_t>(content.size(), 2));
    if (start == "\xFF\xFE" || start == "\xFE\xFF" || content.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return 0;
    // So is a mark where a later pass may start, after a line end: the pass takes it as the file's.
    // The UTF-32 big-endian mark begins with NULs, so the marks are views with their lengths.
    using namespace std::string_view_literals;
    for (const std::string_view mark : {"\xEF\xBB\xBF"sv, "\xFF\xFE"sv, "\xFE\xFF"sv, "\0\0\xFE\xFF"sv}) {
        for (const char end : {'\n', '\r'}) {
            if (content.find(std::string(1, end).append(mark)) != std::string::npos) return 0;
        }
    }
    static Platform::JsonReader reader;
    for (const std::size_t cut : cuts) {
        if (CutLeavesAJsonPrefix(content, cut, reader)) return 0;
    }

    // ZENTU_FUZZ_TRACE=1 shows the passes of an input that breaks the property.
    static const bool trace = std::getenv("ZENTU_FUZZ_TRACE") != nullptr;
    const LogParser parser;
    Sums passes;
    std::int64_t stored = 0;
    for (const std::size_t cut : cuts) {
        const std::string_view written(content.data(), cut);
        std::int64_t newOffset = -1;
        const auto usages = Pass(parser, written, stored, newOffset);
        if (trace) {
            std::fprintf(stderr, "pass from %lld to cut %zu: %s, %zu records, new offset %lld\n", static_cast<long long>(stored),
                         cut, usages ? "read" : "failed", usages ? usages->size() : 0, static_cast<long long>(newOffset));
        }
        if (!usages || usages->empty()) continue;
        if (newOffset < stored || newOffset > static_cast<std::int64_t>(cut)) Fail("an offset outside what was written");
        const auto at = static_cast<std::size_t>(newOffset);
        if (at > 0 && at < content.size() && content[at - 1] == '\r' && content[at] == '\n') {
            Fail("an offset between CR and LF");
        }
        Add(passes, *usages);
        stored = newOffset;
    }

    std::int64_t wholeOffset = -1;
    const auto whole = Pass(parser, content, 0, wholeOffset);
    Sums expected;
    if (whole) {
        Add(expected, *whole);
    } else {
        // The failing line holds the file: what was stored before it is all there is.
        std::int64_t upToOffset = -1;
        const auto upTo = Pass(parser, std::string_view(content.data(), static_cast<std::size_t>(stored)), 0, upToOffset);
        if (!upTo) Fail("a pass up to a stored offset fails");
        Add(expected, *upTo);
    }
    if (trace) {
        std::fprintf(stderr, "whole: %s, %lld records in passes, %lld expected\n", whole ? "read" : "failed",
                     static_cast<long long>(passes.Records), static_cast<long long>(expected.Records));
    }
    if (!(passes == expected)) Fail("passes at cut points give other sums than one pass");
    return 0;
}
