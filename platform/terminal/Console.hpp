#pragma once
// Where the commands write their styled lines, tables and prompts: a terminal with ANSI styles,
// or plain text for pipes, files and tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/terminal/StyledText.hpp"
#include "platform/terminal/Table.hpp"

namespace ZentuTelemetry::Platform::Terminal {

/// The output refused what was written to it (a full disk, a closed descriptor).
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ConsoleSettings {
    /// Styles become ANSI escape sequences; otherwise only the text is written.
    bool Styled = false;
    /// The columns a rule fills and a table may take.
    std::size_t Width = 80;
    /// Prompts write each answer after themselves, as a terminal would have echoed it.
    bool EchoAnswers = true;
    /// Lines and prompts wrap at blanks to the width; otherwise each stays one line, as a pipe wants.
    bool WrapLines = false;

    /// The settings for these descriptors: styled when output is a terminal, TERM is set and not
    /// "dumb" and NO_COLOR is unset or empty; the terminal's width, or 80 columns when output is
    /// no terminal; answers echoed when input is no terminal; lines wrapped when output is a terminal.
    static ConsoleSettings Detect(int inputFd, int outputFd);
};

class Console {
public:
    /// A console reading answers from input and writing to output; both must outlive it.
    Console(std::istream& input, std::ostream& output, ConsoleSettings settings);

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    /// The console of standard input and output, with settings detected on first use.
    static Console& Default();

    /// Text with its brackets doubled, to be put into markup as it stands.
    static std::string Escape(std::string_view text) { return EscapeMarkup(text); }

    const ConsoleSettings& Settings() const { return settings_; }

    /// Writes one line of markup (an empty one by default), wrapped at blanks to the width when the
    /// settings say so. Throws MarkupError, having written
    /// nothing, when the markup is not valid. Every writing operation throws OutputError when the
    /// output refuses the text.
    void MarkupLine(std::string_view markup = {});

    /// Writes a line across the width in style (style words as in markup, "blue"), with the title
    /// markup in its middle. Throws MarkupError for a title or style that is not valid.
    void Rule(std::string_view titleMarkup, std::string_view style);

    /// Writes the table, fitted to the width.
    void Write(const Table& table);

    /// Asks the yes/no question in prompt markup until the answer is y, yes, n, no (in any letter
    /// case) or empty; an empty answer, or input that has ended, gives defaultAnswer.
    bool Confirm(std::string_view promptMarkup, bool defaultAnswer);

    /// Asks for a whole number in the signed 32-bit range until one is given that isValid accepts
    /// (any when it is empty); a refused number is answered with invalidMessage (plain text) and
    /// asked again. An empty answer, or input that has ended, gives defaultValue unchecked.
    std::int32_t PromptInteger(std::string_view promptMarkup, std::int32_t defaultValue,
                               const std::function<bool(std::int32_t)>& isValid = {},
                               std::string_view invalidMessage = {});

private:
    StyledText Fitted(const StyledText& text,
                      StyledText::ContinuedLines continued = StyledText::ContinuedLines::AtMargin) const;
    void WriteLine(const StyledText& text);
    void Send(std::string_view text);
    void WriteProblem(std::string_view message);
    /// Writes the prompt and reads one answer; none when input has ended.
    std::optional<std::string> Ask(const StyledText& prompt);

    std::istream& input_;
    std::ostream& output_;
    ConsoleSettings settings_;
};

}  // namespace ZentuTelemetry::Platform::Terminal
