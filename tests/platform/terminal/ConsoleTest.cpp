/*
 * Checks Console by comparing the exact text it writes with the text expected, for styled and
 * plain output, wrapped and unwrapped. Most tests call the fixture's Make, which feeds the answers
 * in as a string and starts an empty output, then run one or more calls and read Output. Widths
 * are counted in terminal columns, not bytes or characters, which matters for the centred rules,
 * tables and wrapped prompts. The last tests leave the fixture: one writes to a broken stream, the
 * other detects settings from a real pseudo-terminal and a pipe.
 */
#include "platform/terminal/Console.hpp"

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <gtest/gtest.h>

#include "platform/terminal/DisplayWidth.hpp"

namespace ZentuTelemetry::Platform::Terminal {
namespace {

// A console over strings: answers come from input, everything written lands in Output().
class ConsoleTest : public ::testing::Test {
protected:
    // Starts a fresh console and discards the output of the one before, so one test can run many
    // cases. The reference is valid only until the next Make, which replaces the console. Answers
    // are echoed into the output, as the third setting asks, so the expected texts show what was
    // read after each prompt.
    Console& Make(std::string answers, bool styled = false, std::size_t width = 40, bool wrap = false) {
        // A prompt that read to the end leaves the stream in a failed state, and str() alone does
        // not reset that; without this the next case's answers could not be read.
        input_.clear();
        input_.str(std::move(answers));
        output_.str("");
        console_.emplace(input_, output_, ConsoleSettings{styled, width, true, wrap});
        return *console_;
    }
    std::string Output() const { return output_.str(); }

private:
    // Both streams are declared before the console that uses them, so they are destroyed after it.
    std::istringstream input_;
    std::ostringstream output_;
    std::optional<Console> console_;
};

TEST_F(ConsoleTest, WritesPlainLinesAndNothingForInvalidMarkup) {
    Console& console = Make("");
    // Without Escape the "[1]" in the path would be read as a tag, which the unescaped call below
    // shows by throwing.
    console.MarkupLine("[green]✓[/] Config saved to [dim]" + Console::Escape("/home/u/cfg[1]/config.json") + "[/]");
    console.MarkupLine();
    EXPECT_THROW(console.MarkupLine("[green]✓[/] Config saved to [dim]/home/u/cfg[1]/config.json[/]"), MarkupError);
    // Nothing of the rejected line is here, not even the tick before the bad tag: the markup is
    // checked as a whole before any of it is written.
    EXPECT_EQ(Output(), "✓ Config saved to /home/u/cfg[1]/config.json\n\n");
}

TEST_F(ConsoleTest, RuleCentresItsTitleAcrossTheWidth) {
    Console& console = Make("");
    console.Rule("[bold]Zentu Telemetry Status[/]", "grey");  // 22 columns: 16 of line left over
    console.Rule("[bold blue]日本[/]", "blue");                 // 4 columns: 34 left, 17 on either side
    console.Rule("odd", "grey");                                // 35 left: the longer piece on the right
    // Without a title there are no blanks either, only an unbroken line of 40 columns.
    console.Rule("", "grey");
    // At least one piece of line and one blank stay on each side, which leaves 40 - 4 = 36
    // columns: 35 of the title and the ellipsis.
    console.Rule("a title that is much wider than forty columns", "grey");
    EXPECT_EQ(Output(),
              "──────── Zentu Telemetry Status ────────\n"
              "───────────────── 日本 ─────────────────\n"
              "───────────────── odd ──────────────────\n"
              "────────────────────────────────────────\n"
              "─ a title that is much wider than for… ─\n");
    // An unknown colour is reported like invalid markup, not ignored.
    EXPECT_THROW(console.Rule("title", "blu"), MarkupError);
}

TEST_F(ConsoleTest, StyledFormUsesAnsiEscapes) {
    Console& console = Make("", true, 12);
    console.MarkupLine("[green]✓[/] Daemon [bold]started[/].");
    // Of 12 columns the title takes 2 and its blanks 2, which leaves 4 on each side. Bold and blue
    // are joined in a single escape, and the blanks stay outside the styles.
    console.Rule("[bold blue]Hi[/]", "blue");
    EXPECT_EQ(Output(),
              "\x1b[32m✓\x1b[0m Daemon \x1b[1mstarted\x1b[0m.\n"
              "\x1b[34m────\x1b[0m \x1b[1;34mHi\x1b[0m \x1b[34m────\x1b[0m\n");
}

// Splits text at its line feeds; whatever follows the last one is dropped, so "a\nb" gives only
// "a". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A figure cut short reads as another figure: only names give up width, and when the figures
// alone are too wide the table keeps its natural width for the terminal to wrap.
TEST_F(ConsoleTest, TablesNeverCutNumbersAtAnyWidth) {
    // Columns 0 and 2 hold figures, 1 and 3 names. Borders and padding take 13 columns, so the
    // first table needs 11 + 25 + 13 = 49 before any name: too wide for 30 and 40, while at 80 its
    // names share the remaining 31 instead of the 48 they want.
    const std::vector<std::vector<std::string_view>> tables[] = {
        {{"1", "0f8fad5b...", "9,223,372,036,854,775,807", "a-rather-long-repository-name"},
         {"-2147483648", "日本語のユーザー...", "-1,234", "[dim]-[/]"}},
        {{"-12", "abcdefgh...", "-9,999", "zentu"}, {"1000000", "ab...", "1,234,567", "x"}},
    };
    for (const auto& rows : tables) {
        Table table;
        table.AddColumn("Rank", Justify::Right, Fit::Whole)
            .AddColumn("User")
            .AddColumn("Total Tokens", Justify::Right, Fit::Whole)
            .AddColumn("Repo");
        for (const auto& row : rows) table.AddRow({row[0], row[1], row[2], row[3]});
        // Wider than either table needs, so this is the uncut form to compare with.
        const std::string natural = table.Render(1000, false);
        for (const std::size_t width : {30u, 40u, 80u}) {
            Console& console = Make("", false, width);
            console.Write(table);
            const std::string output = Output();
            for (const auto& row : rows) {
                EXPECT_NE(output.find(std::string(row[0])), std::string::npos) << width << ": " << row[0];
                EXPECT_NE(output.find(std::string(row[2])), std::string::npos) << width << ": " << row[2];
            }
            // The first line is the top border, which spans the whole table.
            const bool fits = DisplayWidth(Lines(natural).front()) <= width;
            bool cut = false;
            for (const std::string_view line : Lines(output)) {
                // Either every line fits, or the table is exactly its natural self.
                if (DisplayWidth(line) > width) {
                    EXPECT_EQ(output, natural) << width;
                }
                // The cells themselves contain only three separate dots, so this single character
                // can come only from cutting.
                cut = cut || line.find("…") != std::string_view::npos;
            }
            if (fits) {
                EXPECT_EQ(output, natural) << width;
            }
            // Holds in both directions: a table that fits, or that keeps its natural width because
            // the figures are too wide, has no ellipsis, and one that was narrowed must show one.
            EXPECT_EQ(cut, !fits && output != natural) << width;
        }
    }
    // The second table fits 40 columns once its names give up width.
    Table table;
    table.AddColumn("Rank", Justify::Right, Fit::Whole)
        .AddColumn("User")
        .AddColumn("Total Tokens", Justify::Right, Fit::Whole)
        .AddColumn("Repo");
    table.AddRow({"-12", "abcdefgh...", "-9,999", "zentu"}).AddRow({"1000000", "ab...", "1,234,567", "x"});
    // Figures and frame take 7 + 12 + 13 = 32 columns, where 12 is the heading "Total Tokens". The
    // remaining 8 go to the two name columns, 4 each, so "zentu" becomes "zen…".
    Make("", false, 40).Write(table);
    EXPECT_EQ(Output(),
              "┌─────────┬──────┬──────────────┬──────┐\n"
              "│    Rank │ User │ Total Tokens │ Repo │\n"
              "├─────────┼──────┼──────────────┼──────┤\n"
              "│     -12 │ abc… │       -9,999 │ zen… │\n"
              "│ 1000000 │ ab.… │    1,234,567 │ x    │\n"
              "└─────────┴──────┴──────────────┴──────┘\n");
}

TEST_F(ConsoleTest, OnATerminalLinesAndPromptsWrapAtBlanks) {
    // Writes the same texts with wrapping on and off. The tags take up no columns when lines are
    // measured, and line feeds already in the text are kept in both forms.
    const auto write = [](Console& console) {
        console.MarkupLine("it on a global leaderboard — [italic]anonymously[/], with your permission.");
        console.MarkupLine("a https://example.com/a-single-word-wider-than-the-line b");
        console.MarkupLine("  indented [bold]and styled text[/] that goes on\nand a second line that also goes on");
        console.Confirm("[bold]Share your token counts on the global leaderboard?[/]\n"
                        "  [dim]Only counts are sent. Never message content.[/]",
                        false);
    };
    write(Make("y\n", false, 30, true));
    // The first line ends at 28 columns because "anonymously," would bring it to 41; the blank at
    // the break is dropped. A continued MarkupLine starts at the left edge, while a continued
    // prompt repeats the indentation of its line. The web address is longer than the line and is
    // left whole on a line of its own.
    EXPECT_EQ(Output(),
              "it on a global leaderboard —\n"
              "anonymously, with your\n"
              "permission.\n"
              "a\n"
              "https://example.com/a-single-word-wider-than-the-line\n"
              "b\n"
              "  indented and styled text\n"
              "that goes on\n"
              "and a second line that also\n"
              "goes on\n"
              "Share your token counts on the\n"  // exactly the width
              "global leaderboard?\n"
              "  Only counts are sent. Never\n"
              "  message content. [y/n] (n): y\n");

    // Styles close before each line feed and open again after it.
    Make("", true, 12, true).MarkupLine("[bold]one two three[/]");
    // The text has 13 columns for a width of 12, so its last word moves to the next line.
    EXPECT_EQ(Output(), "\x1b[1mone two\x1b[0m\n\x1b[1mthree\x1b[0m\n");

    // Piped output keeps one line per line, whatever its width.
    write(Make("y\n", false, 30, false));
    EXPECT_EQ(Output(),
              "it on a global leaderboard — anonymously, with your permission.\n"
              "a https://example.com/a-single-word-wider-than-the-line b\n"
              "  indented and styled text that goes on\nand a second line that also goes on\n"
              "Share your token counts on the global leaderboard?\n"
              "  Only counts are sent. Never message content. [y/n] (n): y\n");
}

TEST_F(ConsoleTest, AWrappedPromptGoesOnBehindTheIndentationOfItsLine) {
    struct Case {
        std::string prompt;
        std::size_t width;
        std::string written;
    };
    // In the first case "Sync interval in" fills the 16 columns exactly. Two blanks in front make
    // it 18, so the second case breaks before "in"; then "  in minutes?" has 13 columns and "
    // (5):" would make 18, so the default moves down as well.
    const Case cases[] = {
        {"Sync interval in minutes?", 16, "Sync interval in\nminutes? (5): \n"},
        {"  Sync interval in minutes?", 16, "  Sync interval\n  in minutes?\n  (5): \n"},
        {"    [dim]Sync interval[/] in minutes?", 16, "    Sync\n    interval in\n    minutes?\n    (5): \n"},
        // Each line keeps its own indentation, the first line's none.
        {"Sync interval?\n  Whole minutes, at least one.", 16,
         "Sync interval?\n  Whole minutes,\n  at least one.\n  (5): \n"},
        // A word wider than the line stays whole, and the indentation stays before it.
        {"  see https://example.com/interval now", 16, "  see\n  https://example.com/interval\n  now (5): \n"},
        // An indentation as wide as the line: every blank breaks, the one before the answer too.
        {"                one two", 16, "                one\n                two\n                (5):\n                \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        // The input is empty, so each prompt is shown once and returns its default; the line feed
        // at the end of the expected text closes that unanswered prompt.
        EXPECT_EQ(Make("", false, c.width, true).PromptInteger(c.prompt, 5), 5);
        EXPECT_EQ(Output(), c.written);
    }
    // Styled, the indentation of a continued line is outside the style of the text it breaks.
    Make("", true, 16, true).PromptInteger("  [bold]Sync interval in[/]", 5);
    EXPECT_EQ(Output(), "  \x1b[1mSync interval\x1b[0m\n  \x1b[1min\x1b[0m \x1b[32m(5)\x1b[0m: \n");
}

TEST_F(ConsoleTest, ConfirmReadsYesNoOrTakesTheDefault) {
    struct Case {
        std::string answers;
        bool defaultAnswer;
        bool expected;
    };
    // Every explicit answer is paired with the opposite default, so a Confirm that ignored the
    // answer would fail. Blanks and a carriage return around the answer do not count, nor does its
    // case.
    const Case cases[] = {
        {"n\n", true, false},  {"no\n", true, false},  {"N\n", true, false},
        {"y\n", false, true},  {"Yes\n", false, true}, {" y \r\n", false, true},
        {"\n", false, false},  {"\n", true, true},     // an empty answer
        {"", false, false},    {"", true, true},       // input that has ended
        {"y", false, true},                            // a last line without its line feed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Make(c.answers).Confirm("Continue?", c.defaultAnswer), c.expected) << c.answers;
    }
}

TEST_F(ConsoleTest, ConfirmAsksAgainAfterAnAnswerThatIsNeitherYesNorNo) {
    Console& console = Make("maybe\ny\n");
    EXPECT_TRUE(console.Confirm("[bold]Share your token counts?[/]\n  [dim]Only counts are sent.[/]", false));
    // The whole question is written again, its second line included, not only the part with the
    // choices.
    EXPECT_EQ(Output(),
              "Share your token counts?\n  Only counts are sent. [y/n] (n): maybe\n"
              "Please answer y or n.\n"
              "Share your token counts?\n  Only counts are sent. [y/n] (n): y\n");
}

TEST_F(ConsoleTest, ConfirmTakesTheDefaultWhenInputEndsAfterAWrongAnswer) {
    Console& console = Make("what\n");
    EXPECT_TRUE(console.Confirm("Go?", true));
    // The second prompt finds no more input and takes the default instead of asking without end.
    // The line is still closed, so later output starts on a new one.
    EXPECT_EQ(Output(), "Go? [y/n] (y): what\nPlease answer y or n.\nGo? [y/n] (y): \n");
}

TEST_F(ConsoleTest, IntegerPromptRefusesUntilTheRuleHoldsOrTheDefaultIsTaken) {
    // Two numbers that the rule refuses, then an empty line, which takes the default.
    Console& console = Make("0\n-3\n\n");
    const auto atLeastOne = [](std::int32_t value) { return value >= 1; };
    EXPECT_EQ(console.PromptInteger("[bold]Sync interval in minutes?[/]", 5, atLeastOne, "Must be at least 1 minute."), 5);
    EXPECT_EQ(Output(),
              "Sync interval in minutes? (5): 0\n"
              "Must be at least 1 minute.\n"
              "Sync interval in minutes? (5): -3\n"
              "Must be at least 1 minute.\n"
              "Sync interval in minutes? (5): \n");
}

TEST_F(ConsoleTest, IntegerPromptReadsOnlyWholeNumbersInRange) {
    struct Case {
        std::string answers;
        std::int32_t expected;
        std::size_t refusals;
    };
    // The refusals are counted as well as the result, because a 5 alone does not tell whether the
    // input was refused or simply ended. "012" is read as decimal 12, not as octal 10. 2147483647
    // is the largest 32-bit value and is accepted; one more is refused rather than wrapped or
    // clamped.
    const Case cases[] = {
        {"7\n", 7, 0},
        {" +8 \r\n", 8, 0},
        {"012\n", 12, 0},
        {"30", 30, 0},                       // a last line without its line feed
        {"", 5, 0},                          // input that has ended
        {"abc\n1.5\n1e3\n+-2\n9\n", 9, 4},   // not whole numbers
        {"2147483648\n-2147483649\n", 5, 2}, // beyond 32 bits, then the end of input
        {"-3\n", 5, 1},                      // refused by the rule, then the end of input
        {"2147483647\n", 2147483647, 0},
    };
    for (const Case& c : cases) {
        Console& console = Make(c.answers);
        EXPECT_EQ(console.PromptInteger("N?", 5, [](std::int32_t value) { return value >= 1; }, "Too small."), c.expected)
            << c.answers;
        const std::string output = Output();
        std::size_t refusals = 0;
        // Counts both kinds of refusal, the number that cannot be read and the one that the rule
        // rejects. Neither message contains the other, so none is counted twice.
        for (const std::string_view message : {"Please enter a whole number.\n", "Too small.\n"}) {
            for (auto at = output.find(message); at != std::string::npos; at = output.find(message, at + 1)) ++refusals;
        }
        EXPECT_EQ(refusals, c.refusals) << c.answers;
    }
}

// Output that never reaches the user (a full disk, a closed descriptor) is an error, not success.
TEST(ConsoleOutputTest, AFailedWriteThrows) {
    // A valid answer is waiting, so if Confirm throws, the cause is the output and not the end of
    // input.
    std::istringstream input("y\n");
    // A stream without a buffer starts in the bad state, so every write to it fails, as on a full
    // disk.
    std::ostream broken(nullptr);
    Console console(input, broken, ConsoleSettings{});
    Table table;
    table.AddColumn("Date").AddRow({"2024-01-01"});
    EXPECT_THROW(console.MarkupLine("Config path: x"), OutputError);
    EXPECT_THROW(console.Rule("Status", "grey"), OutputError);
    EXPECT_THROW(console.Write(table), OutputError);
    EXPECT_THROW(console.Confirm("Continue?", false), OutputError);
    EXPECT_THROW(console.PromptInteger("N?", 5), OutputError);
}

TEST(ConsoleSettingsTest, StylesOnlyATerminalThatWantsColour) {
    int master = -1;
    int slave = -1;
    winsize size{};
    // Differs from the 80 expected for the pipe, so a width of 100 can only have come from the
    // terminal.
    size.ws_col = 100;
    size.ws_row = 30;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // The write end plays the part of redirected output, which is not a terminal.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);

    struct Case {
        const char* term;
        const char* noColor;
        bool onTerminal;
        bool styled;
        std::size_t width;
    };
    // Styles need all three: a terminal, a TERM that is set and not "dumb", and no non-empty
    // NO_COLOR. The width follows the descriptor alone, so an unstyled terminal still has 100
    // columns.
    const Case cases[] = {
        {"xterm-256color", nullptr, true, true, 100},
        {"xterm-256color", "", true, true, 100},  // an empty NO_COLOR asks for nothing
        {"xterm-256color", "1", true, false, 100},
        {"dumb", nullptr, true, false, 100},
        {nullptr, nullptr, true, false, 100},
        {"xterm-256color", nullptr, false, false, 80},
    };
    for (const Case& c : cases) {
        // A null stands for an unset variable, which must be removed rather than set to an empty
        // string: the second case depends on that difference, and values from an earlier case or
        // the caller's environment must not linger.
        c.term ? setenv("TERM", c.term, 1) : unsetenv("TERM");
        c.noColor ? setenv("NO_COLOR", c.noColor, 1) : unsetenv("NO_COLOR");
        const int fd = c.onTerminal ? slave : pipeEnds[1];
        const ConsoleSettings settings = ConsoleSettings::Detect(fd, fd);
        EXPECT_EQ(settings.Styled, c.styled) << (c.term ? c.term : "no TERM") << " " << (c.noColor ? c.noColor : "-");
        EXPECT_EQ(settings.Width, c.width);
        // A terminal shows what the user types by itself. With piped input nothing would show the
        // answer, so the console has to write it.
        EXPECT_EQ(settings.EchoAnswers, !c.onTerminal);
        // Piped output keeps its lines whole for whatever reads them, so only a terminal gets
        // wrapping.
        EXPECT_EQ(settings.WrapLines, c.onTerminal);
    }
    for (const int fd : {master, slave, pipeEnds[0], pipeEnds[1]}) close(fd);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform::Terminal
