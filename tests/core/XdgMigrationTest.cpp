#include "core/XdgMigration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

class XdgMigrationTest : public Testing::TempHomeTest {
protected:
    fs::path Legacy() const { return Home() / ".zentu"; }
    fs::path ConfigDir() const { return Home() / ".config/zentu"; }
    fs::path DataDir() const { return Home() / ".local/share/zentu"; }
};

TEST_F(XdgMigrationTest, NoLegacyFolderDoesNothing) {
    EXPECT_FALSE(XdgMigration::TryMigrate());
    EXPECT_FALSE(fs::exists(Home() / ".config"));
    EXPECT_FALSE(fs::exists(Home() / ".local"));
}

TEST_F(XdgMigrationTest, LegacyFileIsNotAFolder) {
    WriteFile(Legacy(), "not a folder");
    EXPECT_FALSE(XdgMigration::TryMigrate());
    EXPECT_TRUE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, EmptyLegacyFolderIsRemoved) {
    fs::create_directory(Legacy());
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_FALSE(fs::exists(Legacy()));
    EXPECT_FALSE(fs::exists(Home() / ".config"));
}

TEST_F(XdgMigrationTest, CopiesBothFilesIntoNewFolders) {
    WriteFile(Legacy() / "config.json", "{\"Version\": 1}");
    WriteFile(Legacy() / "queue.db", "database");
    WriteFile(Legacy() / "other.txt", "other");
    chmod((Legacy() / "config.json").c_str(), 0600);
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "{\"Version\": 1}");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "database");
    EXPECT_EQ(fs::status(ConfigDir() / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(DataDir() / "other.txt"));
    EXPECT_FALSE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, FollowsXdgVariables) {
    setenv("XDG_CONFIG_HOME", (Home() / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home() / "data").c_str(), 1);
    WriteFile(Legacy() / "config.json", "c");
    WriteFile(Legacy() / "queue.db", "q");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(Home() / "cfg/zentu/config.json"), "c");
    EXPECT_EQ(ReadFile(Home() / "data/zentu/queue.db"), "q");
}

TEST_F(XdgMigrationTest, NeverOverwritesExistingTargets) {
    WriteFile(Legacy() / "config.json", "legacy");
    WriteFile(Legacy() / "queue.db", "legacy-db");
    WriteFile(Legacy() / "queue.db-wal", "legacy-wal");
    WriteFile(ConfigDir() / "config.json", "current");
    WriteFile(DataDir() / "queue.db", "current-db");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "current");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "current-db");
    // A log of another database must never be put beside the current one.
    EXPECT_FALSE(fs::exists(DataDir() / "queue.db-wal"));
    EXPECT_FALSE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, CarriesTheWriteAheadLogWithTheDatabase) {
    WriteFile(Legacy() / "queue.db", "db");
    WriteFile(Legacy() / "queue.db-wal", "wal");
    WriteFile(Legacy() / "queue.db-shm", "shm");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "db");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-wal"), "wal");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-shm"), "shm");
}

TEST_F(XdgMigrationTest, AFailedLogCopyIsTakenUpByTheNextRun) {
    DropRootPrivileges();
    WriteFile(Legacy() / "queue.db", "db");
    WriteFile(Legacy() / "queue.db-wal", "wal");
    chmod((Legacy() / "queue.db-wal").c_str(), 0);
    EXPECT_THROW(XdgMigration::TryMigrate(), FileError);

    // The log holds batches the database does not: the next run must still bring it along.
    chmod((Legacy() / "queue.db-wal").c_str(), 0600);
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "db");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-wal"), "wal");
    EXPECT_FALSE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, LinksAreRemovedNotFollowed) {
    const fs::path outside = Home() / "outside";
    WriteFile(outside / "keep.txt", "keep");
    fs::create_directory(Legacy());
    fs::create_directory_symlink(outside, Legacy() / "linked-folder");
    fs::create_symlink(outside / "keep.txt", Legacy() / "linked-file");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_FALSE(fs::exists(fs::symlink_status(Legacy())));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
}

TEST_F(XdgMigrationTest, LegacyLinkToAFolderIsRemovedAsALink) {
    const fs::path target = Home() / "real-legacy";
    WriteFile(target / "config.json", "linked");
    fs::create_directory_symlink(target, Legacy());
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "linked");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Legacy())));
    EXPECT_EQ(ReadFile(target / "config.json"), "linked");
}

TEST_F(XdgMigrationTest, RemovalGoesOnAfterAFailureAndReportsIt) {
    DropRootPrivileges();
    WriteFile(Legacy() / "a-locked/file", "x");
    WriteFile(Legacy() / "b-free/file", "y");
    WriteFile(Legacy() / "config.json", "c");
    chmod((Legacy() / "a-locked").c_str(), 0500);
    EXPECT_THROW(XdgMigration::TryMigrate(), FileError);
    EXPECT_FALSE(fs::exists(Legacy() / "b-free"));
    EXPECT_FALSE(fs::exists(Legacy() / "config.json"));
    EXPECT_TRUE(fs::exists(Legacy() / "a-locked/file"));
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "c");

    // Safe to run again: the copy is skipped, the removal is tried anew.
    chmod((Legacy() / "a-locked").c_str(), 0700);
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_FALSE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, CopyFailureReachesTheCaller) {
    WriteFile(Legacy() / "config.json", "c");
    WriteFile(Home() / ".config", "a file where the folder should be");
    EXPECT_THROW(XdgMigration::TryMigrate(), FileError);
    EXPECT_TRUE(fs::exists(Legacy() / "config.json"));
}

}  // namespace
}  // namespace ZentuTelemetry::Core
