/*
 * Runs the uninstall command in a temporary home and checks what is printed, which folders remain
 * and which systemctl calls were made. The command asks first, then unregisters the service, then
 * deletes the configuration, data and .zentu folders in that order, and reports success only at
 * the end. A failing systemctl does not stop it, but a folder that cannot be deleted does.
 */
#include "cli/commands/UninstallCommand.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "tests/cli/CommandTest.hpp"

namespace ZentuTelemetry::Cli::Commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The (n) is the default, taken for an empty line. The console writes the answer after the
// question, so expected outputs continue with it.
constexpr const char* Question = "This will remove the daemon, config, and all local data. Continue? [y/n] (n): ";
constexpr const char* Done =
    "✓ Daemon stopped and unregistered.\n"
    "✓ All local data removed.\n"
    "The zentu binary itself was not removed — delete it manually if desired.\n";

class UninstallCommandTest : public Testing::ServiceCommandTest {
protected:
    void SetUp() override {
        ServiceCommandTest::SetUp();
        // As on a machine without the unit: disabling fails.
        Tools().Install("systemctl", R"(case "$2" in disable) echo "Unit zentu.service not loaded." >&2; exit 1;; esac)");
    }

    // Fills the three folders to be removed and one neighbour under .config, which shows whether
    // more than the zentu folder is deleted.
    void MakeFolders() const {
        for (const char* file : {".config/zentu/config.json", ".local/share/zentu/queue.db", ".zentu/config.json"}) {
            Testing::WriteFile(Home() / file, "x");
        }
        Testing::WriteFile(Home() / ".config/other/keep", "x");
    }
    bool Exists(const char* folder) const { return fs::exists(Home() / folder); }
};

TEST_F(UninstallCommandTest, DecliningTouchesNothing) {
    MakeFolders();
    // Besides a plain no, an empty line and the end of the input both count as declining.
    for (const char* answers : {"n\n", "\n", "", "no\n"}) {
        EXPECT_EQ(UninstallCommand(MakeConsole(answers)).RunAsync(), 0);
        EXPECT_THAT(Output(), ::testing::EndsWith("Uninstall cancelled.\n"));
    }
    // Still the output of the last round, the one answered with no.
    EXPECT_EQ(Output(), std::string(Question) + "no\nUninstall cancelled.\n");
    EXPECT_TRUE(Exists(".config/zentu") && Exists(".local/share/zentu") && Exists(".zentu"));
    EXPECT_TRUE(Tools().Calls().empty());
}

TEST_F(UninstallCommandTest, AcceptingRemovesTheServiceAndTheThreeFoldersWhateverTheRegistrationSays) {
    MakeFolders();
    EXPECT_EQ(UninstallCommand(MakeConsole("y\n")).RunAsync(), 0);
    EXPECT_EQ(Output(), std::string(Question) + "y\n" + Done);
    EXPECT_FALSE(Exists(".config/zentu") || Exists(".local/share/zentu") || Exists(".zentu"));
    EXPECT_TRUE(Exists(".config/other/keep") && Exists(".local/share"));
    // The reload is made even though disable has just failed.
    EXPECT_THAT(Tools().Calls(), ElementsAre("systemctl [--user] [disable] [--now] [zentu]",
                                             "systemctl [--user] [daemon-reload]"));

    // With nothing left to remove it says the same.
    EXPECT_EQ(UninstallCommand(MakeConsole("yes\n")).RunAsync(), 0);
    EXPECT_EQ(Output(), std::string(Question) + "yes\n" + Done);
}

TEST_F(UninstallCommandTest, XdgFoldersAreTheOnesRemoved) {
    // With these set, the folders under .config and .local/share belong to nobody's current
    // settings and must survive, while .zentu sits directly in the home and is removed either way.
    setenv("XDG_CONFIG_HOME", (Home() / "xc").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home() / "xd").c_str(), 1);
    MakeFolders();
    Testing::WriteFile(Home() / "xc/zentu/config.json", "x");
    Testing::WriteFile(Home() / "xd/zentu/queue.db", "x");
    EXPECT_EQ(UninstallCommand(MakeConsole("y\n")).RunAsync(), 0);
    EXPECT_FALSE(Exists("xc/zentu") || Exists("xd/zentu") || Exists(".zentu"));
    EXPECT_TRUE(Exists(".config/zentu") && Exists(".local/share/zentu"));
}

TEST_F(UninstallCommandTest, StopsAtTheFirstFolderThatCannotBeDeleted) {
    MakeFolders();
    // Root ignores permission bits, so without this the chmod below would not stop the deletion
    // when the tests run as root.
    DropRootPrivileges();
    // Without write permission on the folder its entries cannot be deleted, so queue.db stays.
    ASSERT_EQ(::chmod((Home() / ".local/share/zentu").c_str(), 0555), 0);
    try {
        UninstallCommand(MakeConsole("y\n")).RunAsync();
        FAIL() << "no error";
    } catch (const Core::FileError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith((Home() / ".local/share/zentu").string() + ": "));
    }
    // Not even the line about the daemon appears, although the service step came before the
    // folders.
    EXPECT_EQ(Output(), std::string(Question) + "y\n");
    // Shows the order: the configuration went before the failure, and .zentu, which comes after
    // it, was not reached.
    EXPECT_FALSE(Exists(".config/zentu"));
    EXPECT_TRUE(Exists(".local/share/zentu/queue.db") && Exists(".zentu/config.json"));
}

TEST_F(UninstallCommandTest, AFolderThatCannotBeLookedAtIsNotTakenForGone) {
    MakeFolders();
    DropRootPrivileges();
    // With no permissions on the parent, even asking whether the zentu folder exists fails.
    // Treating that as absent would report data as removed that is still there.
    ASSERT_EQ(::chmod((Home() / ".local/share").c_str(), 0), 0);
    EXPECT_THROW(UninstallCommand(MakeConsole("y\n")).RunAsync(), Core::FileError);
    EXPECT_EQ(Output(), std::string(Question) + "y\n");
    EXPECT_TRUE(Exists(".zentu/config.json"));
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Commands
