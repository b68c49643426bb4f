/*
 * Checks that CreateFolders makes the missing parts of a path, leaves existing folders alone and
 * reports a file in the way. Success is an empty error code, hence the EXPECT_FALSE around the
 * calls. The tests work below the temporary home.
 */
#include "platform/Folders.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

namespace fs = std::filesystem;
using Testing::ModeOf;

class FoldersTest : public Testing::TempHomeTest {};

TEST_F(FoldersTest, MakesMissingFoldersWithTheModeAndLeavesExistingOnes) {
    // A fixed mask keeps the modes checked below independent of the one the test run inherited.
    const mode_t old = ::umask(022);
    fs::create_directory(Home() / "kept");
    ::chmod((Home() / "kept").c_str(), 0751);
    // The doubled and the trailing slash must not count as folders with empty names.
    EXPECT_FALSE(CreateFolders((Home() / "kept/a//b/c/").string(), OwnerOnlyFolder));
    EXPECT_EQ(ModeOf(Home() / "kept"), 0751u);
    for (const char* made : {"kept/a", "kept/a/b", "kept/a/b/c"}) EXPECT_EQ(ModeOf(Home() / made), 0700u) << made;

    // Again, and through a link to a folder: nothing to do, nothing changed.
    fs::create_directory_symlink(Home() / "kept/a", Home() / "link");
    // Asks for 0755 on a folder that has 0700: the mode applies to new folders only.
    EXPECT_FALSE(CreateFolders((Home() / "kept/a/b/c").string(), 0755));
    EXPECT_FALSE(CreateFolders((Home() / "link/b").string(), 0755));
    EXPECT_EQ(ModeOf(Home() / "kept/a/b"), 0700u);
    ::umask(old);
}

TEST_F(FoldersTest, AFileInTheWayIsNotAFolder) {
    Testing::WriteFile(Home() / "file", "x");
    EXPECT_EQ(CreateFolders((Home() / "file").string(), OwnerOnlyFolder), std::errc::not_a_directory);
    EXPECT_EQ(CreateFolders((Home() / "file/below").string(), OwnerOnlyFolder), std::errc::not_a_directory);
}

TEST_F(FoldersTest, ThreadsMakingTheSameFoldersAtOnceAllSucceed) {
    const std::string path = (Home() / "x/y/z/w").string();
    std::vector<std::error_code> results(8);
    std::vector<std::thread> threads;
    // Each thread keeps a reference to its own element, so the vector has its full size before the
    // first thread starts and must not grow.
    for (std::error_code& result : results) {
        threads.emplace_back([&path, &result] { result = CreateFolders(path, OwnerOnlyFolder); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::error_code& result : results) EXPECT_FALSE(result) << result.message();
    EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
