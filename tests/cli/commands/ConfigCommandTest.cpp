/*
 * Tests that ConfigCommand hands the configuration path to the program named by EDITOR, or prints
 * the path when there is none. The fixture points XDG_CONFIG_HOME at a folder in the temporary
 * home without creating it, and a recording tool notes how the editor was called.
 */
#include "cli/commands/ConfigCommand.hpp"

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/ChildProcess.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

using ::testing::ElementsAre;

class ConfigCommandTest : public Testing::ServiceCommandTest {
protected:
    void SetUp() override {
        ServiceCommandTest::SetUp();
        // Blanks, quotes and brackets in the folder must neither split the path nor read as markup.
        setenv("XDG_CONFIG_HOME", (Home() / "my \"cfg\" [1]").c_str(), 1);
    }
    std::string Path() const { return (Home() / "my \"cfg\" [1]/zentu/config.json").string(); }
};

TEST_F(ConfigCommandTest, WithoutAnEditorShowsThePathAndCreatesNothing) {
    // Unset, empty and blank values all count as no editor; the cast lets the list hold a null
    // pointer beside the literals.
    for (const char* editor : {static_cast<const char*>(nullptr), "", " \t "}) {
        if (editor == nullptr) {
            unsetenv("EDITOR");
        } else {
            setenv("EDITOR", editor, 1);
        }
        EXPECT_EQ(ConfigCommand(MakeConsole()).RunAsync(), 0);
        EXPECT_EQ(Output(), "Config path: " + Path() + "\nSet $EDITOR to open it automatically.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(Home() / "my \"cfg\" [1]"));
}

TEST_F(ConfigCommandTest, OpensThePathAsOneArgumentAndIgnoresTheEditorsExitCode) {
    Tools().Install("edit", "exit 3");
    setenv("EDITOR", "edit", 1);
    EXPECT_EQ(ConfigCommand(MakeConsole()).RunAsync(), 0);
    EXPECT_EQ(Output(), "");
    // One pair of brackets holds the whole path, so its blanks and quotes did not split it.
    EXPECT_THAT(Tools().Calls(), ElementsAre("edit [" + Path() + "]"));
    EXPECT_FALSE(std::filesystem::exists(Home() / "my \"cfg\" [1]"));
}

TEST_F(ConfigCommandTest, TheWholeValueOfEditorIsTheProgramsName) {
    Tools().Install("edit");
    // "edit" is installed, so a command that split off "-w" would leave a recorded call instead of
    // a ProcessError.
    setenv("EDITOR", "edit -w", 1);
    EXPECT_THROW(ConfigCommand(MakeConsole()).RunAsync(), Platform::ProcessError);
    EXPECT_TRUE(Tools().Calls().empty());
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
