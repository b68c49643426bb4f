/*
 * Checks a text against the JSON grammar in one pass from left to right, and sorts number texts by
 * what the C library's conversions report. The grammar methods share one position: each starts at
 * the first character of its construct and, on success, leaves the position just past it. Nothing
 * backtracks, so the first false ends the whole check. Value picks the rule from the next
 * character, and Object and Array call it again one level deeper. The number sorting does no
 * grammar check and relies on the caller to pass a valid number.
 */
#include "fuzz/StrictJson.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ZentuTelemetry::Fuzz {
namespace {

// A recursive-descent reader written from the grammar alone, sharing nothing with the program.
class Validator {
public:
    explicit Validator(std::string_view text) : text_(text) {}

    bool Valid() {
        SkipSpace();
        // The outermost value is at level 1, so 64 nested arrays pass and a 65th is refused.
        if (!Value(1)) return false;
        SkipSpace();
        // Text left after the value makes the whole invalid: "1 2" stops at position 2 of 3.
        return at_ == text_.size();
    }

private:
    bool More() const { return at_ < text_.size(); }
    // Does no bounds check, so More must have held at the current position.
    char Peek() const { return text_[at_]; }

    void SkipSpace() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
    }

    bool Literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" compares unequal instead of
        // being read past its end.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // Only containers are held to the depth limit: a number inside the 64th array arrives with
    // depth 65 and is still taken.
    bool Value(std::size_t depth) {
        if (!More()) return false;
        switch (Peek()) {
        case '{': return depth <= StrictMaxDepth && Object(depth);
        case '[': return depth <= StrictMaxDepth && Array(depth);
        case '"': return String();
        case 't': return Literal("true");
        case 'f': return Literal("false");
        case 'n': return Literal("null");
        default: return Number();
        }
    }

    bool Object(std::size_t depth) {
        ++at_;
        SkipSpace();
        // The empty object is accepted only here; after a comma the loop demands a key, which
        // refuses a trailing comma.
        if (More() && Peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (!More() || Peek() != '"' || !String()) return false;
            SkipSpace();
            if (!More() || Peek() != ':') return false;
            ++at_;
            SkipSpace();
            if (!Value(depth + 1)) return false;
            SkipSpace();
            if (!More()) return false;
            if (Peek() == '}') {
                ++at_;
                return true;
            }
            if (Peek() != ',') return false;
            ++at_;
        }
    }

    bool Array(std::size_t depth) {
        ++at_;
        SkipSpace();
        if (More() && Peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (!Value(depth + 1)) return false;
            SkipSpace();
            if (!More()) return false;
            if (Peek() == ']') {
                ++at_;
                return true;
            }
            if (Peek() != ',') return false;
            ++at_;
        }
    }

    static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool String() {
        ++at_;
        while (More()) {
            // Unsigned, because a byte from 0x80 up held in a signed char would be negative and
            // fail the control character test below.
            const auto c = static_cast<unsigned char>(Peek());
            ++at_;
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!More()) return false;
            const char escape = Peek();
            ++at_;
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (!More() || !IsHex(Peek())) return false;
                    ++at_;
                }
            } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    bool Digit() const { return More() && Peek() >= '0' && Peek() <= '9'; }

    bool Number() {
        if (More() && Peek() == '-') ++at_;
        if (!Digit()) return false;
        // A leading zero stands alone: for "012" the position stops at the 1, and the caller
        // refuses what follows.
        if (Peek() == '0') ++at_;
        else while (Digit()) ++at_;
        if (More() && Peek() == '.') {
            ++at_;
            if (!Digit()) return false;
            while (Digit()) ++at_;
        }
        if (More() && (Peek() == 'e' || Peek() == 'E')) {
            ++at_;
            if (More() && (Peek() == '+' || Peek() == '-')) ++at_;
            if (!Digit()) return false;
            while (Digit()) ++at_;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool IsStrictJson(std::string_view text) { return Validator(text).Valid(); }

NumberClass ClassOfNumber(std::string_view number) {
    const std::string copy(number);
    // The conversions set errno on failure but do not clear it on success, so an old ERANGE would
    // be mistaken for a new one.
    errno = 0;
    if (copy.find_first_of(".eE") == std::string::npos) {
        // The sign picks the range: -9223372036854775808 and 18446744073709551615 are still
        // Integer, one further out is Huge. strtoull would accept a minus sign and wrap the value,
        // so negatives need strtoll.
        if (copy[0] == '-') (void)std::strtoll(copy.c_str(), nullptr, 10);
        else (void)std::strtoull(copy.c_str(), nullptr, 10);
        return errno == ERANGE ? NumberClass::Huge : NumberClass::Integer;
    }
    const double value = std::strtod(copy.c_str(), nullptr);
    // ERANGE may also report a value too small for a double, so infinity is required too: 1e400 is
    // Huge, 1e-400 is Number.
    return errno == ERANGE && std::isinf(value) ? NumberClass::Huge : NumberClass::Number;
}

}  // namespace ZentuTelemetry::Fuzz
