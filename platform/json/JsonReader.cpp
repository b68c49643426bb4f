#include "platform/json/JsonReader.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <utf8.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ZentuTelemetry::Platform {
namespace {

constexpr std::size_t InitialCapacity = 64 * 1024;
constexpr std::size_t KeptCapacity = 256 * 1024;

// simdjson counts only non-empty containers, and a parser of max_depth d takes at most d - 1 of
// them. A parser of MaxDepth therefore takes only texts of at most MaxDepth levels in all (an empty
// innermost container adds one level); among those it refuses for depth, the ones of exactly
// MaxDepth non-empty levels are valid and need the exact count and a parser of MaxDepth + 1.
constexpr std::size_t FastDepth = JsonReader::MaxDepth;
constexpr std::size_t DeepDepth = JsonReader::MaxDepth + 1;

// The nesting depth of a text that simdjson refused for depth, counting empty containers too.
std::size_t DepthOf(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
long EscapedUnit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int digit = HexValue(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Length of a JSON number at text[i] by the RFC 8259 grammar, 0 when there is none.
std::size_t NumberLength(std::string_view text, std::size_t i, bool& integral) {
    const std::size_t start = i;
    auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    integral = true;
    if (i < text.size() && text[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (text[i] == '0') ++i;
    else while (digit(i)) ++i;
    if (i < text.size() && text[i] == '.') {
        integral = false;
        if (!digit(++i)) return 0;
        while (digit(i)) ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        integral = false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digit(i)) return 0;
        while (digit(i)) ++i;
    }
    return i - start;
}

bool FitsSimdjson(std::string_view number, bool integral) {
    const std::string copy(number);
    errno = 0;
    if (integral) {
        if (copy[0] == '-') {
            (void)std::strtoll(copy.c_str(), nullptr, 10);
        } else {
            (void)std::strtoull(copy.c_str(), nullptr, 10);
        }
        return errno != ERANGE;
    }
    const double value = std::strtod(copy.c_str(), nullptr);
    return !(errno == ERANGE && value != 0.0);
}

// Rewrites the tokens of a valid text that simdjson refuses into ones it takes, keeping their
// meaning for this program: an unrepresentable number becomes 0.5 (a number that is no 64-bit
// integer), a lone surrogate escape becomes \uFFFD. Text that is not valid stays invalid.
std::string Neutralize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            if (c == '"') {
                inString = false;
                out += c;
                ++i;
            } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
                const long unit = EscapedUnit(text, i);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const long next = EscapedUnit(text, i + 6);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        out.append(text.substr(i, 12));
                        i += 12;
                        continue;
                    }
                    out += "\\uFFFD";
                    i += 6;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    out += "\\uFFFD";
                    i += 6;
                } else {
                    out += text[i++];
                }
            } else if (c == '\\' && i + 1 < text.size()) {
                out.append(text.substr(i, 2));
                i += 2;
            } else {
                out += c;
                ++i;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
            ++i;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            bool integral = true;
            const std::size_t length = NumberLength(text, i, integral);
            if (length == 0) {
                out += c;
                ++i;
                continue;
            }
            const std::string_view number = text.substr(i, length);
            // A second exponent makes the text invalid; after 0.5 it would read as the first.
            const bool exponentFollows = i + length < text.size() && (text[i + length] == 'e' || text[i + length] == 'E');
            if (FitsSimdjson(number, integral) || exponentFollows) out.append(number);
            else out += "0.5";
            i += length;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::unique_ptr<simdjson::dom::parser> NewParser(std::size_t capacity, std::size_t maxDepth) {
    auto parser = std::make_unique<simdjson::dom::parser>();
    if (parser->allocate(capacity, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
    return parser;
}

}  // namespace

JsonReader::JsonReader() : parser_(NewParser(InitialCapacity, FastDepth)) {}

std::optional<simdjson::dom::element> JsonReader::ParseWith(simdjson::dom::parser& parser, std::string_view text,
                                                           bool inPlace) {
    const char* data = text.data();
    if (!inPlace) {
        // Callers' texts carry no padding: parse from our own padded copy.
        if (buffer_.capacity() < text.size() + Padding) buffer_.reserve(text.size() + Padding);
        buffer_.assign(text);
        data = buffer_.data();
    }
    simdjson::dom::element element;
    lastError_ = parser.parse(data, text.size(), false).get(element);
    if (lastError_ != simdjson::SUCCESS) return std::nullopt;
    return element;
}

std::optional<simdjson::dom::element> JsonReader::ParseChecked(std::string_view text, bool inPlace) {
    if (auto element = ParseWith(*parser_, text, inPlace)) return element;
    if (lastError_ != simdjson::DEPTH_ERROR) return std::nullopt;
    if (DepthOf(text) > MaxDepth) return std::nullopt;
    if (!deepParser_) deepParser_ = NewParser(text.size(), DeepDepth);
    return ParseWith(*deepParser_, text, inPlace);
}

std::optional<simdjson::dom::element> JsonReader::ParseText(std::string_view text, bool inPlace) {
    if (auto element = ParseChecked(text, inPlace)) return element;
    // The texts made below are our own and parsed from the padded copy.
    switch (lastError_) {
    case simdjson::UTF8_ERROR: {
        repaired_.clear();
        utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired_));
        if (repaired_ == text) return std::nullopt;
        const std::string repaired = std::move(repaired_);
        return ParseText(repaired, false);
    }
    case simdjson::NUMBER_ERROR:
    case simdjson::STRING_ERROR: {
        const std::string neutral = Neutralize(text);
        if (neutral == text) return std::nullopt;
        return ParseChecked(neutral, false);
    }
    default:
        return std::nullopt;
    }
}

std::optional<simdjson::dom::element> JsonReader::Parse(std::string_view text) { return ParseText(text, false); }

std::optional<simdjson::dom::element> JsonReader::ParseInPlace(std::string_view text) { return ParseText(text, true); }

void JsonReader::ReleaseMemory() {
    bool released = deepParser_ != nullptr;
    deepParser_.reset();
    if (buffer_.capacity() > KeptCapacity) {
        std::string().swap(buffer_);
        released = true;
    }
    if (repaired_.capacity() > KeptCapacity) {
        std::string().swap(repaired_);
        released = true;
    }
    if (parser_->capacity() > KeptCapacity) {
        parser_ = NewParser(InitialCapacity, FastDepth);
        released = true;
    }
#ifdef __GLIBC__
    // glibc keeps freed blocks of a few MB in its heap, and raises its thresholds after each, so
    // without a trim a huge line's memory would stay resident for the rest of the run.
    if (released) malloc_trim(0);
#endif
}

}  // namespace ZentuTelemetry::Platform
