/*
 * Formats lines, rules, tables and questions for the user and reads the answers line by line.
 * Markup becomes StyledText, is wrapped when the settings ask for it and is rendered with or
 * without ANSI sequences. The bytes then go out through Send, the one place that writes to output_
 * and turns a failed stream into OutputError. Questions go through Ask in a loop that answers
 * unusable input with a red message and asks again, while ended input leaves the loop with the
 * default.
 */
#include "platform/terminal/Console.hpp"

#include <charconv>
#include <cstdlib>
#include <iostream>

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/Text.hpp"

namespace ZentuTelemetry::Platform::Terminal {
namespace {

constexpr std::size_t PlainWidth = 80;
constexpr std::string_view RuleLine = "─";

// The whole text must be one number: "12a" stops before its end and gives none, as does
// 2147483648, which is out of range. from_chars takes a minus but no plus, so one leading plus is
// removed first; "+5" gives 5, while "+-5" keeps its plus and is refused.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The choices are escaped because "[y/n]" would otherwise be read as a style tag. The default is
// put in as markup, unescaped.
StyledText Choices(std::string_view choices, std::string_view defaultText) {
    return StyledText::Parse(fmt::format(" [blue]{}[/] [green]({})[/]: ", EscapeMarkup(choices), defaultText));
}

}  // namespace

ConsoleSettings ConsoleSettings::Detect(int inputFd, int outputFd) {
    ConsoleSettings settings;
    const bool terminal = isatty(outputFd) == 1;
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    settings.Styled = terminal && term != nullptr && *term != '\0' && std::string_view(term) != "dumb" &&
                      (noColor == nullptr || *noColor == '\0');
    winsize size{};
    // The call can succeed and still report zero columns, which would leave no room for text, so
    // that case falls back to PlainWidth too.
    settings.Width = terminal && ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : PlainWidth;
    settings.EchoAnswers = isatty(inputFd) != 1;
    settings.WrapLines = terminal;
    return settings;
}

Console::Console(std::istream& input, std::ostream& output, ConsoleSettings settings)
    : input_(input), output_(output), settings_(settings) {}

// Built once and kept, so a terminal resized later is still written at the width found first.
Console& Console::Default() {
    static Console console(std::cin, std::cout, ConsoleSettings::Detect(STDIN_FILENO, STDOUT_FILENO));
    return console;
}

void Console::MarkupLine(std::string_view markup) { WriteLine(StyledText::Parse(markup)); }

void Console::Rule(std::string_view titleMarkup, std::string_view style) {
    const Style look = Style::Parse(style);
    // Four columns are set aside: two blanks and two pieces of line. At a width of 4 or less the
    // title is cut to nothing and the rule becomes one unbroken line.
    const std::size_t width = settings_.Width;
    // A blank on either side of the title and at least one piece of line beyond each.
    const StyledText title = StyledText::Parse(titleMarkup).Truncated(width > 4 ? width - 4 : 0);
    const std::size_t titleWidth = title.Width();
    const std::size_t lineWidth = titleWidth == 0 ? width : width - titleWidth - 2;
    std::string left;
    std::string right;
    // An odd piece goes to the right. With width 80 and a title of 5 columns, 73 pieces remain: 36
    // on the left and 37 on the right, and 36 + 1 + 5 + 1 + 37 is 80 again.
    for (std::size_t k = 0; k < lineWidth; ++k) (k < lineWidth / 2 ? left : right) += RuleLine;
    StyledText line = StyledText::Plain(left, look);
    if (titleWidth > 0) line.Append(StyledText::Plain(" ")).Append(title).Append(StyledText::Plain(" "));
    line.Append(StyledText::Plain(right, look));
    WriteLine(line);
}

void Console::Write(const Table& table) { Send(table.Render(settings_.Width, settings_.Styled)); }

bool Console::Confirm(std::string_view promptMarkup, bool defaultAnswer) {
    StyledText prompt = StyledText::Parse(promptMarkup);
    prompt.Append(Choices("[y/n]", defaultAnswer ? "y" : "n"));
    for (;;) {
        const std::optional<std::string> answer = Ask(prompt);
        // Ended input has to leave the loop here, since asking again could never bring an answer.
        if (!answer) return defaultAnswer;
        const std::string_view text = Trim(*answer);
        if (text.empty()) return defaultAnswer;
        if (EqualsIgnoringAsciiCase(text, "y") || EqualsIgnoringAsciiCase(text, "yes")) return true;
        if (EqualsIgnoringAsciiCase(text, "n") || EqualsIgnoringAsciiCase(text, "no")) return false;
        WriteProblem("Please answer y or n.");
    }
}

// Text that is no 32-bit number is refused before isValid is called, so the check sees parsed
// values only.
std::int32_t Console::PromptInteger(std::string_view promptMarkup, std::int32_t defaultValue,
                                    const std::function<bool(std::int32_t)>& isValid,
                                    std::string_view invalidMessage) {
    StyledText prompt = StyledText::Parse(promptMarkup);
    prompt.Append(StyledText::Parse(fmt::format(" [green]({})[/]: ", defaultValue)));
    for (;;) {
        const std::optional<std::string> answer = Ask(prompt);
        if (!answer) return defaultValue;
        const std::string_view text = Trim(*answer);
        if (text.empty()) return defaultValue;
        const std::optional<std::int32_t> value = ParseWholeNumber(text);
        if (!value) {
            WriteProblem("Please enter a whole number.");
        } else if (isValid && !isValid(*value)) {
            WriteProblem(invalidMessage);
        } else {
            return *value;
        }
    }
}

StyledText Console::Fitted(const StyledText& text, StyledText::ContinuedLines continued) const {
    // The terminal would break lines in the middle of words at its edge.
    return settings_.WrapLines ? text.Wrapped(settings_.Width, continued) : text;
}

// The text and its line feed are put together first and sent in one piece.
void Console::WriteLine(const StyledText& text) {
    std::string out;
    Fitted(text).AppendTo(out, settings_.Styled);
    out += '\n';
    Send(out);
}

void Console::Send(std::string_view text) {
    output_ << text;
    // Flushing makes a prompt visible before the read that follows it, and brings a write error to
    // light here instead of after the caller has gone on.
    output_.flush();
    // Text that never reached the user must not let the command pass for a success.
    if (!output_) throw OutputError("cannot write to the output");
}

// The message is taken as plain text, so brackets in it are shown as they are and cannot raise
// MarkupError.
void Console::WriteProblem(std::string_view message) {
    Style red;
    red.Colour = 31;
    WriteLine(StyledText::Plain(message, red));
}

std::optional<std::string> Console::Ask(const StyledText& prompt) {
    std::string out;
    // An indented line of a question (the note under it) goes on behind its indentation, so that
    // the note still stands apart from the question.
    Fitted(prompt, StyledText::ContinuedLines::Indented).AppendTo(out, settings_.Styled);
    Send(out);
    std::string answer;
    // A last line without a line feed still counts as an answer; getline fails only when nothing
    // could be read.
    if (!std::getline(input_, answer)) {
        // Nothing was typed, so the cursor still stands after the prompt.
        Send("\n");
        return std::nullopt;
    }
    // Input with CRLF line ends leaves a carriage return, which would otherwise be echoed.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    if (settings_.EchoAnswers) Send(answer + '\n');
    return answer;
}

}  // namespace ZentuTelemetry::Platform::Terminal
