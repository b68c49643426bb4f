#include "platform/json/JsonReader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include <fmt/format.h>
#include <simdjson.h>
#include <utf8.h>

#include "platform/Memory.hpp"

namespace ZentuTelemetry::Platform {
namespace {

using simdjson::dom::element_type;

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

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a JSON number at text[i] by the RFC 8259 grammar, 0 when none starts there.
std::size_t NumberLength(std::string_view text, std::size_t i, bool& integral) {
    const std::size_t start = i;
    auto digit = [&](std::size_t k) { return k < text.size() && IsDigit(text[k]); };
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

// What may stand right after a number in a valid text.
bool EndsNumber(std::string_view text, std::size_t i) {
    if (i == text.size()) return true;
    const char c = text[i];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}';
}

// What may stand right before a number in a valid text (outside strings).
bool StartsNumber(char before) {
    return before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == ',' || before == '[' ||
           before == ':';
}

bool FitsInteger(const std::string& number) {
    errno = 0;
    if (number[0] == '-') (void)std::strtoll(number.c_str(), nullptr, 10);
    else (void)std::strtoull(number.c_str(), nullptr, 10);
    return errno != ERANGE;
}

// The double of a number with fraction or exponent; none when its magnitude is past the range.
std::optional<double> DoubleOf(const std::string& number) {
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(value)) return std::nullopt;
    return value;
}

std::string ShortestText(double value) {
    std::string text = fmt::format("{}", value);
    // Keep it a number with fraction or exponent, so that its kind stays.
    if (text.find_first_of(".eE") == std::string::npos) text += "e0";
    return text;
}

// Rewrites the tokens of a text that simdjson refuses into ones it takes, keeping their meaning:
// a number with fraction or exponent becomes its shortest text, a number that nothing holds
// becomes the stand-in `huge` (none yet: only looked for), a lone surrogate escape becomes \uFFFD.
// The walk follows the grammar at token boundaries; a number token out of place, or one that
// breaks the grammar, makes the whole text invalid (false). Collects the doubles of the text.
bool Rewrite(std::string_view text, const std::optional<std::string>& huge, std::string& out,
             std::vector<double>& doubles) {
    out.clear();
    out.reserve(text.size());
    bool inString = false;
    char before = ' ';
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
            before = '"';
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || IsDigit(c)) {
            bool integral = true;
            const std::size_t length = NumberLength(text, i, integral);
            if (length == 0 || !StartsNumber(before) || !EndsNumber(text, i + length)) return false;
            const std::string number(text.substr(i, length));
            if (integral) {
                if (FitsInteger(number)) out += number;
                else if (huge) out += *huge;
            } else if (const std::optional<double> value = DoubleOf(number)) {
                doubles.push_back(*value);
                out += ShortestText(*value);
            } else if (huge) {
                out += *huge;
            }
            i += length;
            before = '0';
            continue;
        }
        out += c;
        before = c;
        ++i;
    }
    return true;
}

// A double that no number of the text has, to stand for the numbers that nothing holds.
double FreeValue(const std::vector<double>& taken) {
    double candidate = 0.5;
    while (std::find(taken.begin(), taken.end(), candidate) != taken.end()) candidate /= 2;
    return candidate;
}

std::unique_ptr<simdjson::dom::parser> NewParser(std::size_t capacity, std::size_t maxDepth) {
    auto parser = std::make_unique<simdjson::dom::parser>();
    if (parser->allocate(capacity, maxDepth) != simdjson::SUCCESS) throw std::bad_alloc();
    return parser;
}

}  // namespace

static_assert(JsonReader::Padding == simdjson::SIMDJSON_PADDING);
static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);
static_assert(sizeof(simdjson::dom::element) == sizeof(JsonDetail::Node::element) &&
              alignof(simdjson::dom::element) <= alignof(JsonDetail::Node));

struct JsonDetail::Access {
    static simdjson::dom::element Element(const Node& node) {
        simdjson::dom::element element;
        std::memcpy(static_cast<void*>(&element), node.element.data(), sizeof element);
        return element;
    }

    static const Node& NodeOf(const JsonValue& value) { return value.node_; }

    static std::optional<JsonValue> Blank() { return std::optional<JsonValue>(std::in_place, JsonValue::Blank{}); }

    static JsonValue& AppendBlank(std::vector<JsonValue>& values) { return values.emplace_back(JsonValue::Blank{}); }

    // Takes element as value, huge being the stand-in for HugeNumber of its parse.
    static void Store(JsonValue& value, const simdjson::dom::element& element, double huge) {
        // In halves: the element was just written as two words, and one wide load of both waits for
        // them to reach memory (store forwarding fails), which measured as most of this function.
        const auto* from = reinterpret_cast<const unsigned char*>(&element);
        std::uint64_t half[2];
        std::memcpy(&half[0], from, sizeof half[0]);
        std::memcpy(&half[1], from + sizeof half[0], sizeof half[1]);
        std::memcpy(value.node_.element.data(), &half[0], sizeof half[0]);
        std::memcpy(value.node_.element.data() + sizeof half[0], &half[1], sizeof half[1]);
        value.node_.huge = huge;
        value.integer_ = 0;
        value.signedInteger_ = false;
        switch (element.type()) {
        case element_type::NULL_VALUE: value.kind_ = JsonKind::Null; break;
        case element_type::BOOL:
            value.kind_ = JsonKind::Flag;
            value.integer_ = element.get_bool().value_unsafe() ? 1 : 0;
            break;
        case element_type::INT64:
            value.kind_ = JsonKind::Integer;
            value.integer_ = element.get_int64().value_unsafe();
            value.signedInteger_ = true;
            break;
        case element_type::UINT64: value.kind_ = JsonKind::Integer; break;
        case element_type::DOUBLE:
            value.kind_ = element.get_double().value_unsafe() == huge ? JsonKind::HugeNumber : JsonKind::Number;
            break;
        case element_type::STRING: value.kind_ = JsonKind::Text; break;
        case element_type::ARRAY: value.kind_ = JsonKind::Array; break;
        case element_type::OBJECT: value.kind_ = JsonKind::Object; break;
        }
    }
};

using JsonDetail::Access;

JsonKind JsonValue::Kind() const { return kind_; }

bool JsonValue::IsNull() const { return kind_ == JsonKind::Null; }

std::optional<std::int64_t> JsonValue::Integer(std::int64_t min, std::int64_t max) const {
    if (kind_ != JsonKind::Integer || !signedInteger_ || integer_ < min || integer_ > max) return std::nullopt;
    return integer_;
}

std::optional<bool> JsonValue::Flag() const {
    if (kind_ != JsonKind::Flag) return std::nullopt;
    return integer_ != 0;
}

std::optional<JsonObject> JsonValue::Object() const {
    if (kind_ != JsonKind::Object) return std::nullopt;
    return JsonObject(node_);
}

std::optional<JsonArray> JsonValue::Array() const {
    if (kind_ != JsonKind::Array) return std::nullopt;
    return JsonArray(node_);
}

std::optional<std::string_view> JsonValue::Text() const {
    const simdjson::dom::element element = Access::Element(node_);
    if (element.type() != element_type::STRING) return std::nullopt;
    return element.get_string().value_unsafe();
}

bool JsonValue::TextOrNull(std::optional<std::string>& text) const {
    const simdjson::dom::element element = Access::Element(node_);
    if (element.type() == element_type::NULL_VALUE) {
        text.reset();
        return true;
    }
    if (element.type() != element_type::STRING) return false;
    text.emplace(element.get_string().value_unsafe());
    return true;
}

namespace {

// Equal bytes, compared eight at a time where there are eight: a call to memcmp per member
// measured as costly as the walk over the members.
bool SameBytes(const char* a, const char* b, std::size_t size) {
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    auto word = [](const char* at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        if (word(a + i) != word(b + i)) return false;
    }
    return word(a + size - 8) == word(b + size - 8);
}

}  // namespace

void JsonObject::Find(const JsonDetail::KeyTable& keys, JsonValue* values, std::uint32_t& found) const {
    using JsonDetail::KeyTable;
    const simdjson::dom::object object = Access::Element(node_).get_object().value_unsafe();
    for (const auto field : object) {
        const std::string_view key = field.key;
        for (std::uint8_t k = keys.firstOfLength[key.size() % KeyTable::ShortKeys]; k != KeyTable::None;
             k = keys.nextOfLength[k]) {
            const std::string_view wanted = keys.keys[k];
            if (key.size() == wanted.size() && SameBytes(key.data(), wanted.data(), key.size())) {
                Access::Store(values[k], field.value, node_.huge);
                found |= std::uint32_t{1} << k;
                break;
            }
        }
    }
}

std::vector<JsonValue> JsonArray::Items() const {
    std::vector<JsonValue> items;
    const simdjson::dom::array array = Access::Element(node_).get_array().value_unsafe();
    for (const simdjson::dom::element element : array) Access::Store(Access::AppendBlank(items), element, node_.huge);
    return items;
}

// The parsers and the buffers of one reader.
struct JsonReader::Parsers {
    std::unique_ptr<simdjson::dom::parser> fast = NewParser(InitialCapacity, FastDepth);
    // Made for the first text of exactly MaxDepth non-empty levels, dropped by ReleaseMemory.
    std::unique_ptr<simdjson::dom::parser> deep;
    std::string buffer;
    std::string repaired;
    int lastError = 0;

    bool ParseWith(simdjson::dom::parser& parser, std::string_view text, bool inPlace, JsonValue& value) {
        const char* data = text.data();
        if (!inPlace) {
            // Callers' texts carry no padding: parse from our own padded copy.
            if (buffer.capacity() < text.size() + Padding) buffer.reserve(text.size() + Padding);
            buffer.assign(text);
            data = buffer.data();
        }
        simdjson::dom::element element;
        const simdjson::error_code error = parser.parse(data, text.size(), false).get(element);
        lastError = error;
        if (error != simdjson::SUCCESS) return false;
        Access::Store(value, element, std::numeric_limits<double>::quiet_NaN());
        return true;
    }

    bool ParseChecked(std::string_view text, bool inPlace, JsonValue& value) {
        if (ParseWith(*fast, text, inPlace, value)) return true;
        if (lastError != simdjson::DEPTH_ERROR) return false;
        if (DepthOf(text) > MaxDepth) return false;
        if (!deep) deep = NewParser(text.size(), DeepDepth);
        return ParseWith(*deep, text, inPlace, value);
    }

    bool ParseRepairing(std::string_view text, bool inPlace, JsonValue& value) {
        if (ParseChecked(text, inPlace, value)) return true;
        // The texts made below are our own and parsed from the padded copy.
        switch (lastError) {
        case simdjson::UTF8_ERROR: {
            repaired.clear();
            utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
            if (repaired == text) return false;
            const std::string whole = std::move(repaired);
            return ParseRepairing(whole, false, value);
        }
        case simdjson::NUMBER_ERROR:
        case simdjson::STRING_ERROR: {
            std::vector<double> doubles;
            std::string rewritten;
            if (!Rewrite(text, std::nullopt, rewritten, doubles)) return false;
            const double huge = FreeValue(doubles);
            Rewrite(text, ShortestText(huge), rewritten, doubles);
            if (rewritten == text || !ParseChecked(rewritten, false, value)) return false;
            Access::Store(value, Access::Element(Access::NodeOf(value)), huge);
            return true;
        }
        default:
            return false;
        }
    }

    std::optional<JsonValue> Parse(std::string_view text, bool inPlace) {
        std::optional<JsonValue> result = Access::Blank();
        if (!ParseRepairing(text, inPlace, *result)) result.reset();
        return result;
    }
};

JsonReader::JsonReader() : parsers_(std::make_unique<Parsers>()) {}

JsonReader::~JsonReader() = default;

std::optional<JsonValue> JsonReader::Parse(std::string_view text) { return parsers_->Parse(text, false); }

std::optional<JsonValue> JsonReader::ParseInPlace(std::string_view text) { return parsers_->Parse(text, true); }

void JsonReader::ReleaseMemory() {
    Parsers& parsers = *parsers_;
    bool released = parsers.deep != nullptr;
    parsers.deep.reset();
    if (parsers.buffer.capacity() > KeptCapacity) {
        std::string().swap(parsers.buffer);
        released = true;
    }
    if (parsers.repaired.capacity() > KeptCapacity) {
        std::string().swap(parsers.repaired);
        released = true;
    }
    if (parsers.fast->capacity() > KeptCapacity) {
        parsers.fast = NewParser(InitialCapacity, FastDepth);
        released = true;
    }
    // Else a huge line's memory would stay resident for the rest of the run.
    if (released) ReturnFreedMemory();
}

}  // namespace ZentuTelemetry::Platform
