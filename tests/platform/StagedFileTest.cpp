/*
 * Checks the life of a staged file: it is created beside its target, written, synced, and then
 * either committed to the target's name or removed when the object ends. Stage takes a file
 * through the first three steps, which a commit needs in that order. Listing the home folder
 * afterwards shows whether a staged file was left behind.
 */
#include "platform/StagedFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::Names;
using Testing::ModeOf;
using Testing::ReadFile;
using Testing::WriteFile;

class StagedFileTest : public Testing::TempHomeTest {
protected:
    std::string Target() const { return (Home() / "target").string(); }

    // A staged file with text written and synced, ready for a commit.
    void Stage(StagedFile& file, std::string_view text, mode_t mode = 0600) const {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_FALSE(file.Create(".staged-", mode));
        ASSERT_FALSE(file.Write(text));
        ASSERT_FALSE(file.Sync());
        EXPECT_EQ(file.Fd(), -1);
    }
};

TEST_F(StagedFileTest, IsMadeBesideItsTargetUnderARandomNameWithTheModeLessTheMask) {
    const mode_t old = ::umask(027);
    {
        // Two staged files for one target exist at once, so their random names must differ.
        StagedFile first(Target());
        StagedFile second(Target());
        ASSERT_FALSE(first.Create(".staged-", 0666));
        ASSERT_FALSE(second.Create(".staged-", 0666));
        const std::vector<std::string> names = Names(Home());
        ASSERT_EQ(names.size(), 2u);
        for (const std::string& name : names) {
            EXPECT_TRUE(std::regex_match(name, std::regex("target\\.staged-[0-9a-f]{8}"))) << name;
            // 0666 less the mask 027 is 0640.
            EXPECT_EQ(ModeOf(Home() / name), 0640u) << name;
        }
    }
    ::umask(old);
}

TEST_F(StagedFileTest, CommitReplacingPutsTheWholeTextInPlaceOfTheTarget) {
    WriteFile(Target(), "old text");
    StagedFile file(Target());
    Stage(file, "new text", 0640);
    // Until the commit, readers of the target still see the old text.
    EXPECT_EQ(ReadFile(Target()), "old text");

    EXPECT_FALSE(file.CommitReplacing());
    EXPECT_EQ(ReadFile(Target()), "new text");
    // The mode comes from the staged file, not from the file it replaced.
    EXPECT_EQ(ModeOf(Target()), 0640u);
    EXPECT_EQ(Names(Home()), std::vector<std::string>{"target"});
}

TEST_F(StagedFileTest, CommitWithoutReplacingTakesAFreeNameAndNeverATakenOne) {
    {
        StagedFile file(Target());
        Stage(file, "first", 0604);
        EXPECT_FALSE(file.CommitWithoutReplacing());
    }
    EXPECT_EQ(ReadFile(Target()), "first");
    EXPECT_EQ(ModeOf(Target()), 0604u);

    {
        StagedFile file(Target());
        Stage(file, "second");
        EXPECT_EQ(file.CommitWithoutReplacing(), std::errc::file_exists);
    }
    // The failed commit leaves the target as it was, and its staged file goes with it.
    EXPECT_EQ(ReadFile(Target()), "first");
    EXPECT_EQ(Names(Home()), std::vector<std::string>{"target"});
}

TEST_F(StagedFileTest, AFileNotCommittedIsRemovedAndTheTargetUntouched) {
    WriteFile(Target(), "kept");
    {
        StagedFile written(Target());
        ASSERT_FALSE(written.Create(".staged-", 0600));
        ASSERT_FALSE(written.Write("half"));
        // The block ends with three states to clear up: written but not synced, synced but not
        // committed, and never created.
        StagedFile synced(Target());
        Stage(synced, "whole");
        StagedFile never(Target());  // nothing made: nothing to remove
    }
    EXPECT_EQ(ReadFile(Target()), "kept");
    EXPECT_EQ(Names(Home()), std::vector<std::string>{"target"});
}

TEST_F(StagedFileTest, FailuresAreTheSystemsErrors) {
    StagedFile noFolder((Home() / "missing/target").string());
    // Create does not make the target's folder; it must exist already.
    EXPECT_EQ(noFolder.Create(".staged-", 0600), std::errc::no_such_file_or_directory);

    // A folder at the target's name: the rename cannot replace it, and the staged file goes.
    fs::create_directory(Target());
    {
        StagedFile file(Target());
        Stage(file, "text");
        EXPECT_EQ(file.CommitReplacing(), std::errc::is_a_directory);
    }
    EXPECT_EQ(Names(Home()), std::vector<std::string>{"target"});

    // Made before root rights are dropped and locked after. Root ignores permission bits, so as
    // root the Create below would succeed in a 0500 folder.
    fs::create_directory(Home() / "locked");
    DropRootPrivileges();
    ::chmod((Home() / "locked").c_str(), 0500);
    StagedFile denied((Home() / "locked/target").string());
    EXPECT_EQ(denied.Create(".staged-", 0600), std::errc::permission_denied);
}

TEST_F(StagedFileTest, RenameWithoutReplacingCountsAnyEntryAtTheNameAsTaken) {
    WriteFile(Home() / "from", "moving");
    WriteFile(Home() / "file", "there");
    fs::create_directory(Home() / "folder");
    // The link's own name is taken although its destination does not exist. A check that follows
    // links would call the name free.
    fs::create_symlink(Home() / "nowhere", Home() / "dangling");
    // Each refusal must leave "from" in place, since the next round and the final rename use it
    // again.
    for (const char* taken : {"file", "folder", "dangling"}) {
        EXPECT_EQ(RenameWithoutReplacing((Home() / "from").string(), (Home() / taken).string()), std::errc::file_exists)
            << taken;
    }
    EXPECT_EQ(ReadFile(Home() / "file"), "there");
    EXPECT_FALSE(fs::exists(Home() / "nowhere"));

    EXPECT_FALSE(RenameWithoutReplacing((Home() / "from").string(), (Home() / "to").string()));
    EXPECT_FALSE(fs::exists(Home() / "from"));
    EXPECT_EQ(ReadFile(Home() / "to"), "moving");
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
