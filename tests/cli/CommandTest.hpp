#pragma once
// The commands' fixture: a fresh temporary HOME and a console over strings, so a test feeds the
// prompts' answers as text and compares what was written.

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/terminal/Console.hpp"
#include "tests/core/daemon/RecordingTools.hpp"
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

    /// A plain rule across the 80 columns with an ASCII title in its middle, the longer piece of
    /// line on the right.
    static std::string RuleLine(std::string_view title) {
        const std::size_t line = 80 - title.size() - 2;
        std::string text;
        for (std::size_t k = 0; k < line / 2; ++k) text += "─";
        text += " " + std::string(title) + " ";
        for (std::size_t k = line / 2; k < line; ++k) text += "─";
        return text + "\n";
    }

    /// Everything written to the console so far.
    std::string Output() const { return output_.str(); }

private:
    std::istringstream input_;
    std::ostringstream output_;
    std::optional<Platform::Terminal::Console> console_;
};

/// For the commands that reach the service manager: its tools are recording stand-ins first on
/// PATH (in the folder "tools" of the home folder), so no real service is ever touched.
class ServiceCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        tools_.emplace(Home() / "tools");
    }
    void TearDown() override {
        tools_.reset();
        CommandTest::TearDown();
    }

    const RecordingTools& Tools() const { return *tools_; }

private:
    std::optional<RecordingTools> tools_;
};

}  // namespace ZentuTelemetry::Testing
