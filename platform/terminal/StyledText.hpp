#pragma once
// Bracket markup: "[bold green]done[/]" opens a span in a style and closes it; "[[" and "]]"
// stand for the brackets themselves.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ZentuTelemetry::Platform::Terminal {

/// Markup that cannot be read: an unknown style, a "[/]" with no span open, a "[" without its
/// "]", a lone "]", or a span left open at the end.
struct MarkupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The look of a span: text attributes and at most one foreground colour.
struct Style {
    bool Bold = false;
    bool Dim = false;
    bool Italic = false;
    /// The colour's ANSI code (30-37, 90), or 0 for the terminal's own.
    std::uint8_t Colour = 0;

    /// A style from words separated by blanks: bold, dim, italic and the colour names black, red,
    /// green, yellow, blue, magenta, cyan, white, grey (or gray). Throws MarkupError.
    static Style Parse(std::string_view words);

    /// This style with inner's attributes added and inner's colour, when it has one, in place of this one.
    Style With(const Style& inner) const;

    bool operator==(const Style&) const = default;
};

/// Text in spans of one style each, read from markup or made from plain text.
class StyledText {
public:
    struct Span {
        Style Look;
        std::string Text;
    };

    StyledText() = default;

    /// Reads markup whole; throws MarkupError (naming the markup and the fault) when it is not valid.
    static StyledText Parse(std::string_view markup);

    /// Text shown as it stands, brackets included, in one style.
    static StyledText Plain(std::string_view text, Style look = {});

    /// Appends other's spans after this text's.
    StyledText& Append(const StyledText& other);

    /// The columns the text takes on a terminal.
    std::size_t Width() const;

    /// The text cut to at most width columns; a cut text ends in "…".
    StyledText Truncated(std::size_t width) const;

    /// How a line that wrapping breaks goes on: at the margin, or behind the blanks that indent
    /// the line it continues.
    enum class ContinuedLines { AtMargin, Indented };

    /// The text with blanks turned into line feeds so that each line takes at most width columns
    /// where blanks allow: a word wider than width stays whole, and the blanks that indent a line
    /// stay with it.
    StyledText Wrapped(std::size_t width, ContinuedLines continued = ContinuedLines::AtMargin) const;

    /// Appends the text to out: with ANSI escape sequences around each styled run when ansi is set,
    /// as the bare text otherwise. Styles are closed before each line feed and opened again after it.
    void AppendTo(std::string& out, bool ansi) const;

    const std::vector<Span>& Spans() const { return spans_; }

private:
    void Add(const Style& look, std::string_view text);

    std::vector<Span> spans_;
};

/// Text with each "[" and "]" doubled, so that markup shows it as it stands.
std::string EscapeMarkup(std::string_view text);

}  // namespace ZentuTelemetry::Platform::Terminal
