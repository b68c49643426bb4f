/*
 * Exercises loading and saving of config.json in a temporary home, from the path chosen to the
 * exact text and bits on disk. LoadOrCreate reads the file, or makes and saves a new configuration
 * when there is none, and Save replaces the file as a whole. The failure tests check two things
 * together: the old content is still there, and nothing else is left in the folder. The last test
 * runs a writer thread against a reader to show that a replacement is seen either completely or
 * not at all.
 */
#include "core/config/ConfigManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/config/ConfigJsonContext.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Config {
namespace {

namespace fs = std::filesystem;
using Testing::ModeOf;
using Testing::ReadFile;
using Testing::WriteFile;

class ConfigManagerTest : public Testing::TempHomeTest {
protected:
    fs::path Path() const { return Home() / ".config/zentu/config.json"; }

    // Files in the configuration folder other than config.json itself.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // The iterator throws when the folder is missing, so call this only after a save or the
        // test itself has made it.
        for (const auto& entry : fs::directory_iterator(Path().parent_path())) {
            if (entry.path().filename() != "config.json") names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(ConfigManagerTest, PathFollowsTheConfigFolder) {
    EXPECT_EQ(ConfigManager().ConfigPath(), Path().string());
    // The variable is read when a manager is built after this point. A folder passed to the
    // constructor is used as given, without "zentu" appended.
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(ConfigManager().ConfigPath(), "/cfg/zentu/config.json");
    EXPECT_EQ(ConfigManager("/given").ConfigPath(), "/given/config.json");
}

TEST_F(ConfigManagerTest, MissingFileCreatesAndSavesANewConfiguration) {
    const AppConfig created = ConfigManager().LoadOrCreate();
    const std::string text = ReadFile(Path());
    // The identifier has the form of a random version 4 UUID: its third group starts with 4 and
    // its fourth with 8, 9, a or b. As regex_match covers the whole text, a line end after the
    // closing brace would fail.
    const std::regex expected(
        "\\{\n"
        "  \"Version\": 1,\n"
        "  \"UserId\": \"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\",\n"
        "  \"ShareGlobal\": false,\n"
        "  \"ShareRepoName\": false,\n"
        "  \"SyncIntervalMinutes\": 5,\n"
        "  \"Agent\": \"claude-code\",\n"
        "  \"BackendUrl\": \"https://leaderboard.zentu.example\",\n"
        "  \"CreatedAt\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{7}Z\",\n"
        "  \"LastSyncAt\": null\n"
        "\\}");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    // A second manager must read the saved file; creating another configuration would give a
    // different UserId.
    const AppConfig again = ConfigManager().LoadOrCreate();
    EXPECT_EQ(again, created);
}

TEST_F(ConfigManagerTest, NullFileGivesAFreshConfigurationEachTimeAndStays) {
    // A file holding null is present, so nothing is saved over it. The configuration exists in
    // memory alone, and each load draws a new UserId.
    WriteFile(Path(), "null");
    const AppConfig first = ConfigManager().LoadOrCreate();
    const AppConfig second = ConfigManager().LoadOrCreate();
    EXPECT_NE(first.UserId, second.UserId);
    EXPECT_EQ(first.Version, 1);
    EXPECT_EQ(ReadFile(Path()), "null");
}

TEST_F(ConfigManagerTest, BadFileIsNamedAndLeftAlone) {
    WriteFile(Path(), R"({"ShareGlobal": 1})");
    try {
        ConfigManager().LoadOrCreate();
        FAIL() << "no error";
    } catch (const JsonFormatError& error) {
        EXPECT_EQ(std::string(error.what()), Path().string() + ": \"ShareGlobal\" must be true or false");
    }
    EXPECT_EQ(ReadFile(Path()), R"({"ShareGlobal": 1})");
}

TEST_F(ConfigManagerTest, FolderNamedConfigJsonCountsAsMissingAndTheSaveFails) {
    fs::create_directories(Path());
    // Loading treats the folder as a missing file, so the error comes from the save that follows,
    // which also has to clear away whatever it wrote beside it.
    EXPECT_THROW(ConfigManager().LoadOrCreate(), FileError);
    EXPECT_TRUE(fs::is_directory(Path()));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConfigManagerTest, UnwritableFolderFailsWithoutLeftovers) {
    DropRootPrivileges();
    ConfigManager manager;
    manager.Save(AppConfig::New());
    const std::string before = ReadFile(Path());
    // config.json itself stays writable. The save fails because it needs to create an entry in the
    // folder, which shows that it does not write in place.
    chmod(Path().parent_path().c_str(), 0500);
    EXPECT_THROW(manager.Save(AppConfig{}), FileError);
    chmod(Path().parent_path().c_str(), 0700);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_TRUE(Leftovers().empty());
}

// The file names the user to the backend: new ones are the owner's alone, whatever the mask lets
// through, while bits the user chose for an existing file stay.
TEST_F(ConfigManagerTest, NewFilesAreTheOwnersAloneAndASaveKeepsChosenBits) {
    const mode_t old = umask(022);
    fs::create_directory(Home() / ".config");  // an existing parent keeps its bits
    chmod((Home() / ".config").c_str(), 0755);
    ConfigManager manager;
    manager.LoadOrCreate();
    EXPECT_EQ(ModeOf(Path()), 0600u);
    EXPECT_EQ(ModeOf(Path().parent_path()), 0700u);
    EXPECT_EQ(ModeOf(Home() / ".config"), 0755u);

    // A save puts a new file in place of the old one, so it has to carry these bits over; the
    // default for new files would turn 0640 back into 0600.
    chmod(Path().c_str(), 0640);
    manager.Save(AppConfig::New());
    EXPECT_EQ(ModeOf(Path()), 0640u);
    umask(old);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConfigManagerTest, MissingParentsAreMadeForTheOwnerAlone) {
    const mode_t old = umask(022);
    setenv("XDG_CONFIG_HOME", (Home() / "a/b").c_str(), 1);
    ConfigManager().Save(AppConfig::New());
    umask(old);
    // All three levels are made by the one save, and under mask 022 default bits would show as
    // 0755.
    for (const fs::path& folder : {Home() / "a", Home() / "a/b", Home() / "a/b/zentu"}) {
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(ModeOf(Home() / "a/b/zentu/config.json"), 0600u);
}

TEST_F(ConfigManagerTest, ModifiedCopyRoundTrips) {
    ConfigManager manager;
    const AppConfig config = manager.LoadOrCreate().WithLastSyncAt("2026-12-21T10:00:00.0000000Z").WithShareGlobal(true);
    manager.Save(config);
    EXPECT_EQ(manager.LoadOrCreate(), config);
}

TEST_F(ConfigManagerTest, ReaderNeverSeesAPartialFile) {
    ConfigManager manager;
    AppConfig small = AppConfig::New();
    AppConfig large = small;
    // The two texts differ by almost 20000 bytes, so a file written in place would be caught
    // truncated or mixed.
    large.Agent = std::string(20000, 'x');
    manager.Save(small);
    const std::string smallText = ConfigJsonContext::AppConfig(small);
    const std::string largeText = ConfigJsonContext::AppConfig(large);

    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) manager.Save(i % 2 ? small : large);
        done = true;
    });
    int reads = 0;
    while (!done) {
        const std::string text = ReadFile(Path());
        ASSERT_TRUE(text == smallText || text == largeText) << "partial file of " << text.size() << " bytes";
        ++reads;
    }
    writer.join();
    // Guards against a writer that finishes before the first read, which would let the test pass
    // without checking anything.
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(Leftovers().empty());
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Config
