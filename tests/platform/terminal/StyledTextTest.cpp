#include "platform/terminal/StyledText.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform::Terminal {
namespace {

std::string Render(std::string_view markup, bool ansi) {
    std::string out;
    StyledText::Parse(markup).AppendTo(out, ansi);
    return out;
}

TEST(StyledTextTest, PlainFormDropsTheStyles) {
    struct Case {
        std::string_view markup;
        std::string_view plain;
    };
    const Case cases[] = {
        {"[green]✓[/] Daemon started.", "✓ Daemon started."},
        {"[bold green]1[/]", "1"},
        {"[bold]a [red]b[/] c[/]", "a b c"},
        {"[dim]~/cfg[[1]]/config.json[/]", "~/cfg[1]/config.json"},
        {"[[bold]] [[/]]", "[bold] [/]"},
        {"[ bold   italic ]x[/]", "x"},
        {"[bold]Share?[/]\n  [dim]Only counts.[/]", "Share?\n  Only counts."},
        {"[grey][/]", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Render(c.markup, false), c.plain) << c.markup;
}

TEST(StyledTextTest, AnsiFormStylesEachRunAndEndsItBeforeALineFeed) {
    EXPECT_EQ(Render("[bold green]1[/] of [grey]2[/]", true), "\x1b[1;32m1\x1b[0m of \x1b[90m2\x1b[0m");
    // An inner span adds to the outer one, and its colour wins.
    EXPECT_EQ(Render("[dim red]a [italic blue]b[/] c[/]", true),
              "\x1b[2;31ma \x1b[0m\x1b[2;3;34mb\x1b[0m\x1b[2;31m c\x1b[0m");
    EXPECT_EQ(Render("[bold]one\ntwo[/]", true), "\x1b[1mone\x1b[0m\n\x1b[1mtwo\x1b[0m");
}

TEST(StyledTextTest, InvalidMarkupIsAnErrorThatNamesIt) {
    const std::string_view cases[] = {
        "[nope]x[/]",        // unknown style
        "[bold nope]x[/]",   // one unknown word among known ones
        "[Bold]x[/]",        // style names are lower case
        "[]x[/]",            // no style at all
        "[/]",               // closes nothing
        "[bold]x[/][/]",     // closes one more than it opened
        "[bold",             // a "[" that is never closed
        "~/cfg[1]",          // an unescaped value: "1" is no style
        "[bold]x",           // a span left open
        "a]b",               // a lone "]"
    };
    for (const std::string_view markup : cases) {
        try {
            StyledText::Parse(markup);
            ADD_FAILURE() << "accepted " << markup;
        } catch (const MarkupError& error) {
            EXPECT_NE(std::string(error.what()).find(markup), std::string::npos) << error.what();
        }
    }
}

TEST(StyledTextTest, EscapedTextReadsBackAsItStands) {
    const std::string_view texts[] = {"~/cfg[1]", "[/]", "[[", "]", "]]]", "a[b]c[", "[red]no[/]", "plain", ""};
    for (const std::string_view text : texts) {
        std::string out;
        StyledText::Parse(EscapeMarkup(text)).AppendTo(out, true);
        EXPECT_EQ(out, text);
        EXPECT_EQ(Render("[bold]" + EscapeMarkup(text) + "[/]", false), text);
    }
}

TEST(StyledTextTest, TruncatedCutsByColumnsAndEndsInAnEllipsis) {
    const StyledText text = StyledText::Parse("ab[bold]日本語[/]");
    std::string out;
    text.Truncated(5).AppendTo(out, true);
    EXPECT_EQ(out, "ab\x1b[1m日…\x1b[0m");  // "本" would need a sixth column
    EXPECT_EQ(text.Truncated(8).Width(), 8u);
    EXPECT_EQ(text.Truncated(0).Width(), 0u);
    EXPECT_EQ(text.Truncated(2).Spans().back().Text, "a…");
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
