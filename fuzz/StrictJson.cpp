/*
 * Checks a text against the JSON grammar and, on request, builds a tree of its values; it also
 * sorts number texts by size. The two entry points for texts each make a fresh reader, which walks
 * the text once with a single position that its methods share and move forward. A method that
 * returns true leaves the position just behind what it took; after a false the position and any
 * half-built value mean nothing, so the failure is passed straight up. Containers call back into
 * the value method one level deeper, which is how the nesting limit is kept.
 */
#include "fuzz/StrictJson.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ZentuTelemetry::Fuzz {
namespace {

// A recursive-descent reader written from the grammar alone, sharing nothing with the program.
// It builds the value only when given one to build: the validity check alone stays cheap.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The whole text must be used up: "1 2" reads its first value well and fails here, because the
    // position is not at the end. The position is not set back, so a reader serves for one call.
    bool Read(StrictValue* value) {
        SkipSpace();
        if (!Value(1, value)) return false;
        SkipSpace();
        return at_ == text_.size();
    }

private:
    using Kind = StrictValue::Kind;

    bool More() const { return at_ < text_.size(); }
    // Needs More() to hold first, since nothing here checks the position against the end.
    char Peek() const { return text_[at_]; }

    void SkipSpace() {
        while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
    }

    // Takes only the word itself and does not look at what follows. With "nullx" it returns true,
    // and the "x" is then refused by the caller, which expects a separator, a closing bracket or
    // the end.
    bool Literal(std::string_view word, StrictValue* value, Kind kind, bool flag) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        if (value) {
            value->Type = kind;
            value->Flag = flag;
        }
        return true;
    }

    // The depth is that of the value about to be read, 1 for the outermost. Only containers are
    // tested against the limit: a number inside the 64th nested array has depth 65 and is still
    // read, while a 65th array is refused. This also bounds the recursion.
    bool Value(std::size_t depth, StrictValue* value) {
        if (!More()) return false;
        switch (Peek()) {
        case '{': return depth <= StrictMaxDepth && Object(depth, value);
        case '[': return depth <= StrictMaxDepth && Array(depth, value);
        case '"':
            if (value) value->Type = Kind::Text;
            return String(value ? &value->Text : nullptr);
        case 't': return Literal("true", value, Kind::Flag, true);
        case 'f': return Literal("false", value, Kind::Flag, false);
        case 'n': return Literal("null", value, Kind::Null, false);
        // Any other character lands here too; one that is neither a minus nor a digit makes Number
        // fail.
        default: return Number(value);
        }
    }

    // The element or member value that comes next, made in place.
    static StrictValue* NextItem(StrictValue* value) { return value ? &value->Items.emplace_back() : nullptr; }

    // Expects the position on the opening brace. An empty object is settled before the loop, so
    // that inside it a name must follow each comma and "{"a":1,}" fails.
    bool Object(std::size_t depth, StrictValue* value) {
        if (value) value->Type = Kind::Object;
        ++at_;
        SkipSpace();
        if (More() && Peek() == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // The name gets its place before the value gets one in Items, so equal indexes belong
            // together. The pointer is used up before the next round can grow the vector and move
            // its elements.
            std::string* key = value ? &value->Keys.emplace_back() : nullptr;
            if (!More() || Peek() != '"' || !String(key)) return false;
            SkipSpace();
            if (!More() || Peek() != ':') return false;
            ++at_;
            SkipSpace();
            if (!Value(depth + 1, NextItem(value))) return false;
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

    bool Array(std::size_t depth, StrictValue* value) {
        if (value) value->Type = Kind::Array;
        ++at_;
        SkipSpace();
        if (More() && Peek() == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // A value is required after each comma, so "[1,]" fails at the bracket. The new
            // element's pointer stays good during the call, as the nested reads add to that
            // element's own Items and not to this list.
            if (!Value(depth + 1, NextItem(value))) return false;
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

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Writes a code point as one to four UTF-8 bytes, six payload bits in each byte after the
    // first. For 0x20AC the third branch gives 0xE2, 0x82, 0xAC.
    static void Append(std::string& out, unsigned long code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The code unit of a "\uXXXX" escape at text_[at], or -1.
    long EscapeAt(std::size_t at) const {
        // The length test comes first and keeps the reads below within the text.
        if (at + 6 > text_.size() || text_[at] != '\\' || text_[at + 1] != 'u') return -1;
        long unit = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const int digit = Hex(text_[k]);
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // One raw character from at_: a well-formed UTF-8 sequence by the Unicode table of them, or
    // U+FFFD for the longest start of one that breaks off (a stray byte alone).
    void RawCharacter(std::string* out) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text_[k]); };
        const unsigned char lead = byte(at_);
        if (lead < 0x80) {
            if (out) *out += static_cast<char>(lead);
            ++at_;
            return;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
        // Four lead bytes narrow the range of the second byte: after 0xE0 and 0xF0 the lower
        // values would be overlong forms, after 0xED the higher ones would be surrogates, and
        // after 0xF4 they would pass U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        std::size_t k = 1;
        for (; k < length && at_ + k < text_.size(); ++k) {
            const unsigned char next = byte(at_ + k);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
        }
        // At a break, k counts the bytes that fitted, and the one that did not is left for the
        // next call. Thus 0xE2 0x82 0x41 gives one U+FFFD for two bytes, then "A".
        if (length == 0 || k < length) {
            if (out) Append(*out, 0xFFFD);
            at_ += length == 0 ? 1 : k;
            return;
        }
        if (out) out->append(text_.substr(at_, length));
        at_ += length;
    }

    // Expects the position on the opening quote. Text that ends before the closing quote leaves
    // the loop and fails.
    bool String(std::string* out) {
        ++at_;
        while (More()) {
            const auto c = static_cast<unsigned char>(Peek());
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                RawCharacter(out);
                continue;
            }
            if (at_ + 1 >= text_.size()) return false;
            const char escape = text_[at_ + 1];
            if (escape == 'u') {
                const long unit = EscapeAt(at_);
                if (unit < 0) return false;
                at_ += 6;
                unsigned long code = static_cast<unsigned long>(unit);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    const long next = EscapeAt(at_);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        code = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (static_cast<unsigned long>(next) - 0xDC00);
                        at_ += 6;
                    } else {
                        code = 0xFFFD;
                    }
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    code = 0xFFFD;
                }
                if (out) Append(*out, code);
                continue;
            }
            const std::size_t known = std::string_view("\"\\/bfnrt").find(escape);
            if (known == std::string_view::npos) return false;
            // The two strings run in parallel: "n" stands at index 5 of the first, the line feed
            // at index 5 of the second.
            if (out) *out += "\"\\/\b\f\n\r\t"[known];
            at_ += 2;
        }
        return false;
    }

    bool Digit() const { return More() && Peek() >= '0' && Peek() <= '9'; }

    bool Number(StrictValue* value) {
        const std::size_t start = at_;
        if (More() && Peek() == '-') ++at_;
        if (!Digit()) return false;
        // A leading zero ends the integer part. Of "01" just the "0" is taken, and the caller
        // refuses the "1" left over.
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
        if (value) {
            value->Type = Kind::Number;
            value->Text = std::string(text_.substr(start, at_ - start));
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

bool IsStrictJson(std::string_view text) { return Reader(text).Read(nullptr); }

std::optional<StrictValue> ReadStrictJson(std::string_view text) {
    std::optional<StrictValue> value(std::in_place);
    // A failed read may have filled part of the tree, so it is dropped whole.
    if (!Reader(text).Read(&*value)) value.reset();
    return value;
}

NumberClass ClassOfNumber(std::string_view number) {
    const std::string copy(number);
    // The conversions set errno on a range error but do not clear it on success, so an old ERANGE
    // would be mistaken for a new one.
    errno = 0;
    if (copy.find_first_of(".eE") == std::string::npos) {
        // The sign picks the conversion, as strtoull would accept a minus and wrap the value
        // round. 18446744073709551615 is still Integer, and one more is Huge.
        if (copy[0] == '-') (void)std::strtoll(copy.c_str(), nullptr, 10);
        else (void)std::strtoull(copy.c_str(), nullptr, 10);
        return errno == ERANGE ? NumberClass::Huge : NumberClass::Integer;
    }
    const double value = std::strtod(copy.c_str(), nullptr);
    // ERANGE may also report a result too small for a double. The test for infinity keeps "1e-400"
    // a Number while "1e400" is Huge.
    return errno == ERANGE && std::isinf(value) ? NumberClass::Huge : NumberClass::Number;
}

}  // namespace ZentuTelemetry::Fuzz
