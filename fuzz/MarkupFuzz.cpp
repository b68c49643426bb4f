// Markup reads as a small interpreter of this file's own reads it, and a line of it is written
// with colours as without them: the styled line with its escape sequences taken out is the plain
// line, each character stands in the style that the markup gives it, and every style is reset
// before each line feed and at the end. Escaped markup renders back to its own text: for any
// text, the markup made by escaping it reads without error and renders, plain and with colours,
// exactly as the text shown as it stands. Markup itself never fails but with MarkupError.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/Console.hpp"
#include "platform/terminal/StyledText.hpp"

namespace {

using namespace ZentuTelemetry::Platform::Terminal;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::string Render(const StyledText& text, bool ansi) {
    std::string out;
    text.AppendTo(out, ansi);
    return out;
}

struct Look {
    bool Bold = false, Dim = false, Italic = false;
    unsigned Colour = 0;
    bool operator==(const Look&) const = default;
};

struct Character {
    char Byte;
    Look Style;
};

// The characters that markup shows, each in its style; none when the markup is not valid.
std::optional<std::vector<Character>> Interpret(std::string_view markup) {
    static const std::pair<std::string_view, unsigned> colours[] = {
        {"black", 30}, {"red", 31},     {"green", 32}, {"yellow", 33}, {"blue", 34},
        {"magenta", 35}, {"cyan", 36}, {"white", 37}, {"grey", 90},   {"gray", 90},
    };
    std::vector<Character> shown;
    std::vector<Look> open{Look{}};
    for (std::size_t at = 0; at < markup.size();) {
        const char c = markup[at];
        if (c != '[' && c != ']') {
            shown.push_back({c, open.back()});
            ++at;
            continue;
        }
        if (at + 1 < markup.size() && markup[at + 1] == c) {
            shown.push_back({c, open.back()});
            at += 2;
            continue;
        }
        if (c == ']') return std::nullopt;
        const std::size_t close = markup.find(']', at);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view tag = markup.substr(at + 1, close - at - 1);
        at = close + 1;
        if (tag == "/") {
            if (open.size() == 1) return std::nullopt;
            open.pop_back();
            continue;
        }
        Look look = open.back();
        bool anyWord = false;
        std::istringstream words{std::string(tag)};
        std::string word;
        // Words are parted by blanks alone: a tab belongs to its word, which no style then names.
        while (std::getline(words, word, ' ')) {
            if (word.empty()) continue;
            anyWord = true;
            if (word == "bold") look.Bold = true;
            else if (word == "dim") look.Dim = true;
            else if (word == "italic") look.Italic = true;
            else {
                bool known = false;
                for (const auto& [name, code] : colours) {
                    if (word == name) {
                        look.Colour = code;
                        known = true;
                    }
                }
                if (!known) return std::nullopt;
            }
        }
        if (!anyWord) return std::nullopt;
        open.push_back(look);
    }
    if (open.size() != 1) return std::nullopt;
    return shown;
}

std::string WriteLine(std::string_view markup, bool styled, std::size_t width, bool wrap) {
    std::istringstream input;
    std::ostringstream output;
    Console console(input, output, ConsoleSettings{styled, width, true, wrap});
    console.MarkupLine(markup);
    return output.str();
}

// Reads the styled line as a terminal would: the text it shows, and the style of each of its bytes.
void CheckStyledLine(std::string_view styled, std::string_view plain, const std::vector<Character>& shown) {
    Look now;
    std::size_t at = 0, visible = 0;
    while (at < styled.size()) {
        if (styled[at] == '\x1b') {
            if (styled.substr(at, 2) != "\x1b[") Fail("an escape that starts no style");
            const std::size_t end = styled.find('m', at);
            if (end == std::string_view::npos) Fail("a style sequence without its end");
            std::istringstream parameters{std::string(styled.substr(at + 2, end - at - 2))};
            std::string parameter;
            while (std::getline(parameters, parameter, ';')) {
                if (parameter == "0") now = Look{};
                else if (parameter == "1") now.Bold = true;
                else if (parameter == "2") now.Dim = true;
                else if (parameter == "3") now.Italic = true;
                else if (parameter == "90" || (parameter.size() == 2 && parameter[0] == '3' && parameter[1] <= '7')) {
                    now.Colour = static_cast<unsigned>(std::stoul(parameter));
                } else {
                    Fail("a style sequence with an unknown parameter");
                }
            }
            at = end + 1;
            continue;
        }
        if (visible >= plain.size() || styled[at] != plain[visible]) Fail("the styled line shows other text than the plain one");
        if (styled[at] == '\n') {
            if (!(now == Look{})) Fail("a style still open at a line feed");
        } else if (!(now == shown[visible].Style)) {
            Fail("a character in another style than its markup's");
        }
        ++at;
        ++visible;
    }
    if (visible != plain.size()) Fail("the styled line shows less than the plain one");
    if (!(now == Look{})) Fail("a style still open at the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto width = provider.ConsumeIntegralInRange<std::size_t>(1, 100);
    const bool wrap = provider.ConsumeBool();
    const std::string text = provider.ConsumeRemainingBytesAsString();

    StyledText escaped;
    try {
        escaped = StyledText::Parse(Console::Escape(text));
    } catch (const std::exception&) {
        Fail("escaped text is not valid markup");
    }
    const StyledText plain = StyledText::Plain(text);
    for (const bool ansi : {false, true}) {
        if (Render(escaped, ansi) != Render(plain, ansi)) Fail("escaped text renders otherwise than the text");
    }
    if (escaped.Width() != plain.Width()) Fail("escaped text takes other columns");

    const std::optional<std::vector<Character>> shown = Interpret(text);
    std::string plainLine, styledLine;
    try {
        plainLine = WriteLine(text, false, width, wrap);
        styledLine = WriteLine(text, true, width, wrap);
    } catch (const MarkupError&) {
        if (shown) Fail("valid markup was refused");
        return 0;
    }
    if (!shown) Fail("markup that is not valid was read");
    // The plain line: the characters shown, a blank turned into a line feed where it wraps.
    if (plainLine.size() != shown->size() + 1 || plainLine.back() != '\n') Fail("the plain line has other characters");
    for (std::size_t k = 0; k < shown->size(); ++k) {
        const char want = (*shown)[k].Byte;
        if (plainLine[k] != want && !(wrap && want == ' ' && plainLine[k] == '\n')) Fail("the plain line has other characters");
    }
    // An escape byte in the text itself would read as a style of its own.
    if (text.find('\x1b') == std::string::npos) CheckStyledLine(styledLine, plainLine, *shown);
    return 0;
}
