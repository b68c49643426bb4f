/*
 * Holds text as a row of spans, each with one look, and turns markup into such spans and spans
 * into terminal output. Parse and Plain build the row, Truncated and Wrapped derive new rows
 * fitted to a width, and AppendTo writes the result. Escape sequences appear only in that last
 * step, so widths are measured on the bare text. Text enters a row through Add, which keeps spans
 * non-empty and merges neighbours of equal look.
 */
#include "platform/terminal/StyledText.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "platform/terminal/DisplayWidth.hpp"

namespace ZentuTelemetry::Platform::Terminal {
namespace {

// The numbers are ANSI foreground colour parameters and are written out as they stand. None is 0,
// because a Colour of 0 means that no colour is set.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 10> Colours{{
    {"black", 30}, {"red", 31}, {"green", 32}, {"yellow", 33}, {"blue", 34},
    {"magenta", 35}, {"cyan", 36}, {"white", 37}, {"grey", 90}, {"gray", 90},
}};

constexpr std::string_view Ellipsis = "…";

[[noreturn]] void Fail(std::string_view markup, std::string_view fault) {
    throw MarkupError(fmt::format("invalid markup \"{}\": {}", markup, fault));
}

bool IsPlain(const Style& look) { return look == Style{}; }

// Writes one sequence for the whole look: bold and red together give ESC[1;31m. A plain look would
// give ESC[m, which is a reset, so AppendTo leaves plain spans out.
void AppendSgr(std::string& out, const Style& look) {
    out += "\x1b[";
    bool first = true;
    const auto parameter = [&](unsigned code) {
        if (!first) out += ';';
        out += std::to_string(code);
        first = false;
    };
    if (look.Bold) parameter(1);
    if (look.Dim) parameter(2);
    if (look.Italic) parameter(3);
    if (look.Colour != 0) parameter(look.Colour);
    out += 'm';
}

}  // namespace

// Words may come in any order, with any number of blanks between them. Attributes add up while a
// later colour replaces an earlier one, so "red bold blue" is bold blue. A text without words is
// refused, which also makes the tag "[]" an error.
Style Style::Parse(std::string_view words) {
    Style look;
    bool any = false;
    std::size_t position = 0;
    while (position < words.size()) {
        if (words[position] == ' ') {
            ++position;
            continue;
        }
        const std::size_t end = std::min(words.find(' ', position), words.size());
        const std::string_view word = words.substr(position, end - position);
        position = end;
        any = true;
        if (word == "bold") { look.Bold = true; continue; }
        if (word == "dim") { look.Dim = true; continue; }
        if (word == "italic") { look.Italic = true; continue; }
        const auto colour = std::find_if(Colours.begin(), Colours.end(),
                                         [&](const auto& entry) { return entry.first == word; });
        if (colour == Colours.end()) throw MarkupError(fmt::format("unknown style \"{}\"", word));
        look.Colour = colour->second;
    }
    if (!any) throw MarkupError("empty style");
    return look;
}

// An inner style can add attributes but not switch them off: "dim" inside "bold red" is bold, dim
// and red. Its colour wins if it names one; otherwise the outer colour stays.
Style Style::With(const Style& inner) const {
    Style look = *this;
    look.Bold = look.Bold || inner.Bold;
    look.Dim = look.Dim || inner.Dim;
    look.Italic = look.Italic || inner.Italic;
    if (inner.Colour != 0) look.Colour = inner.Colour;
    return look;
}

StyledText StyledText::Parse(std::string_view markup) {
    StyledText result;
    // The stack of looks in force. The plain one at the bottom is never popped, so open.back() is
    // valid throughout, and a size of 1 means that no tag is open.
    std::vector<Style> open{Style{}};
    std::string pending;
    const auto flush = [&] {
        result.Add(open.back(), pending);
        pending.clear();
    };
    for (std::size_t position = 0; position < markup.size();) {
        const char c = markup[position];
        // Doubled brackets are tested before tags, so "[[red]]" is the text "[red]". In "[[red]"
        // the first two give a literal bracket and the single one at the end is an error.
        const bool doubled = position + 1 < markup.size() && markup[position + 1] == c;
        if ((c == '[' || c == ']') && doubled) {
            pending += c;
            position += 2;
            continue;
        }
        if (c == ']') Fail(markup, fmt::format("\"]\" at {} is neither doubled nor closes a style", position));
        if (c != '[') {
            pending += c;
            ++position;
            continue;
        }
        const std::size_t close = markup.find(']', position + 1);
        if (close == std::string_view::npos) Fail(markup, fmt::format("\"[\" at {} is not closed", position));
        const std::string_view tag = markup.substr(position + 1, close - position - 1);
        // The text gathered so far belongs to the look before this tag, so it must be stored
        // before the stack changes.
        flush();
        if (tag == "/") {
            if (open.size() == 1) Fail(markup, fmt::format("\"[/]\" at {} closes no style", position));
            open.pop_back();
        } else {
            // Style::Parse knows only the words of the tag; its message is raised again together
            // with the whole markup.
            try {
                open.push_back(open.back().With(Style::Parse(tag)));
            } catch (const MarkupError& error) {
                Fail(markup, error.what());
            }
        }
        position = close + 1;
    }
    if (open.size() > 1) Fail(markup, "a style is not closed with \"[/]\"");
    flush();
    return result;
}

StyledText StyledText::Plain(std::string_view text, Style look) {
    StyledText result;
    result.Add(look, text);
    return result;
}

StyledText& StyledText::Append(const StyledText& other) {
    for (const Span& span : other.spans_) Add(span.Look, span.Text);
    return *this;
}

// Skipping empty text and merging equal neighbours lets callers add pieces freely, such as the
// empty remainder after a break in Wrapped, without leaving needless spans and sequences behind.
void StyledText::Add(const Style& look, std::string_view text) {
    if (text.empty()) return;
    if (!spans_.empty() && spans_.back().Look == look) {
        spans_.back().Text += text;
    } else {
        spans_.push_back(Span{look, std::string(text)});
    }
}

std::size_t StyledText::Width() const {
    std::size_t width = 0;
    for (const Span& span : spans_) width += DisplayWidth(span.Text);
    return width;
}

StyledText StyledText::Truncated(std::size_t width) const {
    if (Width() <= width) return *this;
    StyledText result;
    if (width == 0) return result;
    // One column is kept for the ellipsis. At width 4 "abcdef" has room for 3 and becomes "abc…".
    // As the whole text is wider than width, some span must exceed the room left, so the loop
    // always reaches the branch that adds the ellipsis, in the look of the span it cuts.
    std::size_t room = width - DisplayWidth(Ellipsis);
    for (const Span& span : spans_) {
        const std::size_t spanWidth = DisplayWidth(span.Text);
        if (spanWidth <= room) {
            result.Add(span.Look, span.Text);
            room -= spanWidth;
            continue;
        }
        result.Add(span.Look, std::string_view(span.Text).substr(0, PrefixLengthForWidth(span.Text, room)));
        result.Add(span.Look, Ellipsis);
        break;
    }
    return result;
}

// Works in two passes. The first finds the breaks in the joined text, so that a word made of
// several spans is not split where the look changes; the second carries the breaks back into the
// spans. Line feeds already in the text stay, and each line between them is wrapped on its own.
StyledText StyledText::Wrapped(std::size_t width, ContinuedLines continued) const {
    std::string joined;
    for (const Span& span : spans_) joined += span.Text;
    // Where in joined a blank becomes a line feed, and the blanks that then open the new line.
    struct Break {
        std::size_t at;
        std::size_t indent;
    };
    std::vector<Break> breaks;
    for (std::size_t lineStart = 0; lineStart < joined.size();) {
        const std::size_t lineEnd = std::min(joined.find('\n', lineStart), joined.size());
        std::string_view rest(joined.data() + lineStart, lineEnd - lineStart);
        const std::size_t indent =
            continued == ContinuedLines::Indented ? std::min(rest.find_first_not_of(' '), rest.size()) : 0;
        std::size_t restStart = lineStart;
        std::size_t room = width;
        while (DisplayWidth(rest) > room) {
            const std::size_t firstWord = rest.find_first_not_of(' ');
            if (firstWord == std::string_view::npos) break;
            const std::size_t fits = PrefixLengthForWidth(rest, room);
            // The search includes the byte just past what fits, so a word may end exactly at the
            // edge. In "hello big world" both width 9 and width 10 break at the blank at 9.
            std::size_t blank = rest.rfind(' ', fits);
            // No blank after the indentation fits, so the first word is wider than the line. It is
            // kept whole and the break moves to the next blank, if there is one.
            if (blank == std::string_view::npos || blank < firstWord) blank = rest.find(' ', std::max(fits, firstWord));
            if (blank == std::string_view::npos) break;
            breaks.push_back(Break{restStart + blank, indent});
            // The blank is consumed by the break. Removing at least one byte on each pass also
            // makes the loop end.
            rest.remove_prefix(blank + 1);
            restStart += blank + 1;
            // An indentation as wide as the line leaves room for one word a line.
            room = width > indent ? width - indent : 0;
        }
        lineStart = lineEnd + 1;
    }
    StyledText result;
    std::size_t spanStart = 0;
    auto next = breaks.begin();
    for (const Span& span : spans_) {
        std::string_view text = span.Text;
        std::size_t done = 0;
        // Breaks were found in ascending order and spanStart is the span's offset in the joined
        // text, so one iterator serves all spans and each break falls into exactly one of them.
        for (; next != breaks.end() && next->at < spanStart + text.size(); ++next) {
            const std::size_t at = next->at - spanStart;
            result.Add(span.Look, text.substr(done, at - done));
            result.Add(span.Look, "\n");
            // Unstyled, as the indentation of a line's start mostly is.
            result.Add(Style{}, std::string(next->indent, ' '));
            done = at + 1;
        }
        result.Add(span.Look, text.substr(done));
        spanStart += span.Text.size();
    }
    return result;
}

// Each line of a styled span gets its own sequence and reset, and the line feed stays outside
// them, so no style is still on when a line ends. Red "a\nb" gives ESC[31m, a, ESC[0m, a line
// feed, then the same around b.
void StyledText::AppendTo(std::string& out, bool ansi) const {
    for (const Span& span : spans_) {
        if (!ansi || IsPlain(span.Look)) {
            out += span.Text;
            continue;
        }
        std::string_view rest = span.Text;
        while (!rest.empty()) {
            const std::size_t lineEnd = rest.find('\n');
            const std::string_view piece = rest.substr(0, lineEnd);
            if (!piece.empty()) {
                AppendSgr(out, span.Look);
                out += piece;
                out += "\x1b[0m";
            }
            if (lineEnd == std::string_view::npos) break;
            out += '\n';
            rest.remove_prefix(lineEnd + 1);
        }
    }
}

// The counterpart of the doubling rule in StyledText::Parse: "a[1]" becomes "a[[1]]", which parses
// back to "a[1]" in the look around it.
std::string EscapeMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        escaped += c;
        if (c == '[' || c == ']') escaped += c;
    }
    return escaped;
}

}  // namespace ZentuTelemetry::Platform::Terminal
