/*
 * Checks how the home, configuration and data folders are worked out from HOME, the XDG variables
 * and the account entry, as text and without making folders. HomeDir keeps its first answer, so a
 * test that needs another HOME sets it before asking for any path.
 */
#include "core/ZentuPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core {
namespace {

using Testing::TempHomeTest;

// Exactly one slash separates the parts, and dots stay as they are: "/a/./.." is not resolved.
TEST(ZentuPathsJoinTest, JoinsAsPureText) {
    EXPECT_EQ(ZentuPaths::Join("/a", "b"), "/a/b");
    EXPECT_EQ(ZentuPaths::Join("/a/", "b"), "/a/b");
    EXPECT_EQ(ZentuPaths::Join("", "b"), "b");
    EXPECT_EQ(ZentuPaths::Join("/a/./..", "b"), "/a/./../b");
    EXPECT_EQ(ZentuPaths::Join("/", "b"), "/b");
}

class ZentuPathsTest : public TempHomeTest {};

TEST_F(ZentuPathsTest, FoldersFollowAbsoluteXdgVariablesOnly) {
    const std::string home = Home().string();
    struct Case {
        const char* value;  // nullptr: unset
        std::string config;
        std::string data;
    };
    // Only an absolute value is used; the others fall back to the folders under home. A trailing
    // slash must not be doubled.
    const Case cases[] = {
        {nullptr, home + "/.config/zentu", home + "/.local/share/zentu"},
        {"", home + "/.config/zentu", home + "/.local/share/zentu"},
        {"cfg", home + "/.config/zentu", home + "/.local/share/zentu"},
        {"/x/y", "/x/y/zentu", "/x/y/zentu"},
        {"/x/y/", "/x/y/zentu", "/x/y/zentu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            setenv("XDG_CONFIG_HOME", c.value, 1);
            setenv("XDG_DATA_HOME", c.value, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XDG_DATA_HOME");
        }
        EXPECT_EQ(ZentuPaths::ConfigDir(), c.config);
        EXPECT_EQ(ZentuPaths::DataDir(), c.data);
    }
    // Asking for a path must not create it.
    EXPECT_FALSE(std::filesystem::exists(Home() / ".config"));
    EXPECT_FALSE(std::filesystem::exists(Home() / ".local"));
}

TEST_F(ZentuPathsTest, HomeIsFixedAtFirstUse) {
    EXPECT_EQ(ZentuPaths::HomeDir(), Home().string());
    setenv("HOME", "/somewhere/else", 1);
    EXPECT_EQ(ZentuPaths::HomeDir(), Home().string());
    EXPECT_EQ(ZentuPaths::ConfigDir(), Home().string() + "/.config/zentu");
}

// A home that cannot be read counts as none, so the folders become relative to the working
// directory.
TEST_F(ZentuPathsTest, UnreadableHomeGivesRelativeFolders) {
    setenv("HOME", (Home() / "missing").c_str(), 1);
    EXPECT_EQ(ZentuPaths::HomeDir(), "");
    EXPECT_EQ(ZentuPaths::ConfigDir(), ".config/zentu");
    EXPECT_EQ(ZentuPaths::DataDir(), ".local/share/zentu");
}

TEST_F(ZentuPathsTest, EmptyHomeComesFromTheAccount) {
    setenv("HOME", "", 1);
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The account's folder is put to the same test of being readable as HOME.
    const std::string expected = access(entry->pw_dir, R_OK) == 0 ? entry->pw_dir : "";
    EXPECT_EQ(ZentuPaths::HomeDir(), expected);
}

}  // namespace
}  // namespace ZentuTelemetry::Core
