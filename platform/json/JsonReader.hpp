#pragma once
// Strict RFC 8259 reading over simdjson's DOM parser, with the rules simdjson does not give by itself:
// at most 64 levels counting empty containers, invalid UTF-8 read as U+FFFD, and valid texts that
// simdjson refuses (integers beyond 64 bits, lone surrogate escapes) still read.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace ZentuTelemetry::Platform {

class JsonReader {
public:
    static constexpr std::size_t MaxDepth = 64;
    /// Bytes that ParseInPlace may read past the end of its text.
    static constexpr std::size_t Padding = simdjson::SIMDJSON_PADDING;

    JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    /// Parses one JSON text (nothing but whitespace around one value). nullopt for text that is
    /// not valid JSON or nests deeper than MaxDepth. The element is a view into this reader and
    /// stays valid until the next Parse or ReleaseMemory.
    ///
    /// A valid number that simdjson cannot hold (an integer beyond the 64-bit ranges, a number whose
    /// magnitude overflows a double) reads as the double 0.5, so callers that want an integer
    /// report it as one of the wrong kind; a lone surrogate escape reads as U+FFFD.
    std::optional<simdjson::dom::element> Parse(std::string_view text);

    /// As Parse, for a text followed in memory by at least Padding readable bytes of any value:
    /// the text is read where it lies, without the copy that Parse makes.
    std::optional<simdjson::dom::element> ParseInPlace(std::string_view text);

    /// Gives back memory grown for a large text (buffers past a few hundred KB), to the system too:
    /// free blocks that the allocator kept are returned when anything was released.
    void ReleaseMemory();

private:
    std::optional<simdjson::dom::element> ParseWith(simdjson::dom::parser& parser, std::string_view text, bool inPlace);
    std::optional<simdjson::dom::element> ParseChecked(std::string_view text, bool inPlace);
    std::optional<simdjson::dom::element> ParseText(std::string_view text, bool inPlace);

    std::unique_ptr<simdjson::dom::parser> parser_;
    std::unique_ptr<simdjson::dom::parser> deepParser_;
    std::string buffer_;
    std::string repaired_;
    simdjson::error_code lastError_ = simdjson::SUCCESS;
};

}  // namespace ZentuTelemetry::Platform
