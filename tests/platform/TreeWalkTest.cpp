/*
 * Runs WalkTree over real folders in a temporary home and checks which files reach its callback,
 * in what order, and how folders that cannot be listed are reported. Walk gathers the relative
 * paths of one call, so a test first lays out files, links or permissions under top_ and then
 * compares the list. The handler for unlistable folders stays set between walks, so the test that
 * sets it also clears it.
 */
#include "platform/TreeWalk.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class TreeWalkTest : public Testing::TempHomeTest {
protected:
    std::vector<std::string> Walk(const std::string& start = "") {
        std::vector<std::string> relatives;
        WalkTree(top_, start, "*.jsonl", [&](const std::string& path, std::string_view relative) {
            // Both paths count from top_ even when the walk starts lower: Walk("a/b") yields
            // "a/b/mid.jsonl", not "mid.jsonl".
            EXPECT_EQ(path, top_ + "/" + std::string(relative));
            relatives.emplace_back(relative);
        });
        return relatives;
    }

    void SetUp() override {
        TempHomeTest::SetUp();
        // Only the path is set, no folder is made here, because one test puts a symbolic link in
        // its place.
        top_ = (Home() / "top").string();
    }

    std::string top_;
};

TEST_F(TreeWalkTest, TakesEachFoldersOwnFilesBeforeItsSubfoldersBreadthFirst) {
    for (const char* file : {"a/b/c/deep.jsonl", "a/b/mid.jsonl", "a/near.jsonl", "top.jsonl", "a/other.txt",
                             "a/upper.JSONL"}) {
        Testing::WriteFile(fs::path(top_) / file, "{}\n");
    }
    EXPECT_THAT(Walk(), ElementsAre("top.jsonl", "a/near.jsonl", "a/b/mid.jsonl", "a/b/c/deep.jsonl"));
    EXPECT_THAT(Walk("a/b"), ElementsAre("a/b/mid.jsonl", "a/b/c/deep.jsonl"));
}

TEST_F(TreeWalkTest, FollowsALinkedTopButNoLinkBelowIt) {
    Testing::WriteFile(Home() / "elsewhere/p/s.jsonl", "{}\n");
    fs::create_directory_symlink(Home() / "elsewhere", top_);
    fs::create_symlink("s.jsonl", Home() / "elsewhere/p/alias.jsonl");
    fs::create_directory_symlink(Home() / "elsewhere/p", Home() / "elsewhere/linked");
    // Points back at elsewhere itself, so a walk that followed it would go round through p/up/p/up
    // without end.
    fs::create_directory_symlink("..", Home() / "elsewhere/p/up");
    EXPECT_THAT(Walk(), ElementsAre("p/s.jsonl"));
}

TEST_F(TreeWalkTest, TellsOfAnUnlistableSubfolderOnceAndFailsForTheTop) {
    Testing::WriteFile(fs::path(top_) / "open/a.jsonl", "{}\n");
    Testing::WriteFile(fs::path(top_) / "closed/b.jsonl", "{}\n");
    // Root can list a folder whatever its mode bits say, so the permissions taken away below count
    // only for an ordinary user.
    DropRootPrivileges();
    fs::permissions(fs::path(top_) / "closed", fs::perms::none);
    std::vector<std::string> told;
    SetUnlistableFolderHandler([&](const std::string& path, const std::string& why) { told.push_back(path + ": " + why); });
    EXPECT_THAT(Walk(), ElementsAre("open/a.jsonl"));
    EXPECT_THAT(Walk(), ElementsAre("open/a.jsonl"));
    EXPECT_THAT(Walk("closed"), ::testing::IsEmpty());
    EXPECT_THAT(told, ElementsAre(top_ + "/closed: Permission denied"));

    // A folder that went away between its parent's listing and its own is no one's concern.
    EXPECT_THAT(Walk("gone"), ::testing::IsEmpty());
    EXPECT_EQ(told.size(), 1u);

    fs::permissions(top_, fs::perms::none);
    try {
        Walk();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_EQ(std::string(error.what()), top_ + ": cannot list folder: Permission denied");
    }
    // The handler refers to told, which ends with this test.
    SetUnlistableFolderHandler({});
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
