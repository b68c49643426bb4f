#pragma once
// The commands' fixture: a fresh temporary HOME and a console over strings, so a test feeds the
// prompts' answers as text and compares what was written.

#include <optional>
#include <sstream>
#include <string>

#include "platform/terminal/Console.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Testing {

class CommandTest : public TempHomeTest {
protected:
    /// A console that reads answers and writes plain text (ANSI styles when styled) 80 columns wide.
    Platform::Terminal::Console& MakeConsole(std::string answers = "", bool styled = false) {
        input_.clear();
        input_.str(std::move(answers));
        output_.str("");
        console_.emplace(input_, output_, Platform::Terminal::ConsoleSettings{styled, 80, true});
        return *console_;
    }

    /// Everything written to the console so far.
    std::string Output() const { return output_.str(); }

private:
    std::istringstream input_;
    std::ostringstream output_;
    std::optional<Platform::Terminal::Console> console_;
};

}  // namespace ZentuTelemetry::Testing
