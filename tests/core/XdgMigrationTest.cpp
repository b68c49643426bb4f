/*
 * Runs the move of the legacy folder .zentu into the configuration and data folders against a
 * temporary home. A test lays out legacy and target files, calls TryMigrate and then reads the
 * disk: what arrived, with which bits, and what is left behind. The return value tells whether
 * there was a legacy folder to deal with, and failures come as FileError. Several tests call
 * TryMigrate twice, because a run that failed has to leave a state from which the next one can
 * finish. Where the content of a database matters, the helpers build real queue files; elsewhere
 * short texts do.
 */
#include "core/XdgMigration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "core/queue/SyncQueue.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core {
namespace {

namespace fs = std::filesystem;
using Testing::Names;
using Testing::ReadFile;
using Testing::WriteFile;

// Makes a queue database in folder with one batch for each input count. The files are read while
// the database is open, so those batches live in its write-ahead log alone.
struct DatabaseFiles {
    std::string Database;
    std::string Log;
};
// Apart from the input count the batches are identical, so that number alone tells in QueuedInputs
// which of them arrived.
void EnqueueInputs(Queue::SyncQueue& queue, std::initializer_list<std::int64_t> inputs) {
    for (const std::int64_t input : inputs) {
        queue.Enqueue({.Agent = "claude-code", .InputTokens = input, .OutputTokens = 0, .CacheReadTokens = 0,
                       .CacheWriteTokens = 0, .PeriodStart = "2026-12-20T10:00:00.0000000Z",
                       .PeriodEnd = "2026-12-20T10:00:00.0000000Z", .RepoName = std::nullopt});
    }
}

DatabaseFiles OpenQueueFiles(const fs::path& folder, std::initializer_list<std::int64_t> inputs) {
    Queue::SyncQueue queue((folder / "queue.db").string());
    EnqueueInputs(queue, inputs);
    // Both files are read before the queue is destroyed. Closing the last connection normally
    // folds the log into the database and deletes it, so reading after that would find no log to
    // hand out.
    return {ReadFile(folder / "queue.db"), ReadFile(folder / "queue.db-wal")};
}

// Opening the database replays a log lying beside it, so the result includes batches that were
// never written to queue.db itself. Sorting frees the comparison from the order in which the queue
// returns them.
std::vector<std::int64_t> QueuedInputs(const fs::path& database) {
    Queue::SyncQueue queue(database.string());
    std::vector<std::int64_t> inputs;
    for (const auto& batch : queue.GetBatchesSince("")) inputs.push_back(batch.InputTokens);
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// The target paths are the defaults that hold while no XDG variable is set; FollowsXdgVariables
// spells out its own.
class XdgMigrationTest : public Testing::TempHomeTest {
protected:
    fs::path Legacy() const { return Home() / ".zentu"; }
    fs::path ConfigDir() const { return Home() / ".config/zentu"; }
    fs::path DataDir() const { return Home() / ".local/share/zentu"; }
};

TEST_F(XdgMigrationTest, NoLegacyFolderDoesNothing) {
    EXPECT_FALSE(XdgMigration::TryMigrate());
    // A run with nothing to move must not create the target folders as a side effect.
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
    // Removing the folder already counts as a migration, even though no file is copied and no
    // target folder is made.
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_FALSE(fs::exists(Legacy()));
    EXPECT_FALSE(fs::exists(Home() / ".config"));
}

TEST_F(XdgMigrationTest, CopiesBothFilesIntoNewFolders) {
    WriteFile(Legacy() / "config.json", "{\"Version\": 1}");
    WriteFile(Legacy() / "queue.db", "database");
    WriteFile(Legacy() / "other.txt", "other");
    chmod((Legacy() / "config.json").c_str(), 0600);
    chmod((Legacy() / "queue.db").c_str(), 0640);
    // Under this mask a folder made with default bits would end up 0755, so the 0700 expected
    // below shows that the move narrows the bits itself. The old mask is put back because it
    // belongs to the whole process.
    const mode_t old = umask(022);
    EXPECT_TRUE(XdgMigration::TryMigrate());
    umask(old);
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "{\"Version\": 1}");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "database");
    EXPECT_EQ(fs::status(ConfigDir() / "config.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The copies keep their bits; the folders made for them are the owner's alone.
    EXPECT_EQ(fs::status(DataDir() / "queue.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Parents made on the way are checked as well as the two final folders, since a recursive
    // creation could easily give them wider bits.
    for (const fs::path& folder :
         {Home() / ".config", ConfigDir(), Home() / ".local", Home() / ".local/share", DataDir()}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    // Files the move does not know are not carried over, and they vanish with the legacy folder.
    EXPECT_FALSE(fs::exists(DataDir() / "other.txt"));
    EXPECT_FALSE(fs::exists(Legacy()));
}

// The variables replace .config and .local/share as base folders, and "zentu" is still appended to
// them.
TEST_F(XdgMigrationTest, FollowsXdgVariables) {
    setenv("XDG_CONFIG_HOME", (Home() / "cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home() / "data").c_str(), 1);
    WriteFile(Legacy() / "config.json", "c");
    WriteFile(Legacy() / "queue.db", "q");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(Home() / "cfg/zentu/config.json"), "c");
    EXPECT_EQ(ReadFile(Home() / "data/zentu/queue.db"), "q");
}

// A file already at the target wins, and the legacy one is dropped with its folder. The log
// follows the decision for its database: queue.db is not copied here, so queue.db-wal must not be
// either, although no such file exists at the target.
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

// These texts are no real database, so the test passes only while the move copies the three files
// byte for byte instead of opening them.
TEST_F(XdgMigrationTest, CarriesTheWriteAheadLogWithTheDatabase) {
    WriteFile(Legacy() / "queue.db", "db");
    WriteFile(Legacy() / "queue.db-wal", "wal");
    WriteFile(Legacy() / "queue.db-shm", "shm");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "db");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-wal"), "wal");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-shm"), "shm");
}

// A log at the target without its database (another database's, or one a killed run left) would be
// replayed into the copy at its first open: it is set aside and kept, and only the legacy
// database's own content arrives, with or without batches in its own log.
TEST_F(XdgMigrationTest, AForeignLogAtTheTargetIsSetAsideAndNeverReplayed) {
    for (const bool legacyHasALog : {false, true}) {
        SCOPED_TRACE(legacyHasALog ? "legacy log" : "legacy closed cleanly");
        // Both rounds share one home. Without this the queue.db that arrived in the first round
        // would count as an existing target in the second, and nothing would be copied.
        fs::remove_all(DataDir());
        // The folder name differs per round, so that the second round starts a new database rather
        // than adding a batch to the first one.
        const DatabaseFiles foreign = OpenQueueFiles(Home() / fmt::format("foreign-{}", legacyHasALog), {999});
        WriteFile(DataDir() / "queue.db-wal", foreign.Log);
        if (legacyHasALog) {
            const DatabaseFiles legacy = OpenQueueFiles(Home() / "legacy-source", {11, 22});
            WriteFile(Legacy() / "queue.db", legacy.Database);
            WriteFile(Legacy() / "queue.db-wal", legacy.Log);
        } else {
            // This queue is closed at the end of the block, before the move runs, so its batch
            // lies in queue.db and no log remains.
            Queue::SyncQueue legacy((Legacy() / "queue.db").string());
            EnqueueInputs(legacy, {11});
        }

        EXPECT_TRUE(XdgMigration::TryMigrate());
        std::vector<std::string> names = Names(DataDir());
        // Two names are the database and the log set aside; the third is the legacy database's own
        // log. In sorted order the orphaned name comes last, because it extends "queue.db-wal".
        ASSERT_EQ(names.size(), legacyHasALog ? 3u : 2u) << ::testing::PrintToString(names);
        const std::string aside = names.back();
        EXPECT_EQ(aside.rfind("queue.db-wal.orphaned-", 0), 0u) << aside;
        EXPECT_EQ(ReadFile(DataDir() / aside), foreign.Log);
        const std::vector<std::int64_t> expected = legacyHasALog ? std::vector<std::int64_t>{11, 22}
                                                                 : std::vector<std::int64_t>{11};
        // Opening the copy comes after the folder was listed, since an open database makes files
        // of its own. A replayed foreign log would show here as 999 or as missing batches.
        EXPECT_EQ(QueuedInputs(DataDir() / "queue.db"), expected);
        EXPECT_FALSE(fs::exists(Legacy()));
    }
}

TEST_F(XdgMigrationTest, AFailedLogCopyIsTakenUpByTheNextRun) {
    // Root reads files whatever their bits say, so mode 0 on the log would not make the copy fail.
    DropRootPrivileges();
    WriteFile(Legacy() / "queue.db", "db");
    WriteFile(Legacy() / "queue.db-wal", "wal");
    chmod((Legacy() / "queue.db-wal").c_str(), 0);
    EXPECT_THROW(XdgMigration::TryMigrate(), FileError);

    // The log holds batches the database does not: the next run must still bring it along.
    chmod((Legacy() / "queue.db-wal").c_str(), 0600);
    // Had the failed run left queue.db at the target, this run would take it for an existing
    // database and drop the log with the legacy folder, losing its batches.
    EXPECT_TRUE(XdgMigration::TryMigrate());
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "db");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-wal"), "wal");
    EXPECT_FALSE(fs::exists(Legacy()));
}

// Each run killed during the copy leaves its staged copies; the next run removes them before it
// copies, and touches nothing else beside them.
TEST_F(XdgMigrationTest, CopiesLeftByAKilledRunAreRemovedBeforeTheCopy) {
    WriteFile(Legacy() / "config.json", "c");
    WriteFile(Legacy() / "queue.db", "db");
    WriteFile(Legacy() / "queue.db-wal", "wal");
    // A staged copy is named after its target plus ".migrating-" and exactly eight lowercase hex
    // digits. Besides the database this covers its -wal, -shm and -journal companions.
    const std::vector<std::string> leftovers{"queue.db.migrating-0123abcd", "queue.db.migrating-9f00e1c2",
                                             "queue.db-wal.migrating-deadbeef", "queue.db-shm.migrating-00000000",
                                             "queue.db-journal.migrating-ffffffff"};
    // Every name here breaks the pattern somewhere: no digits, seven or nine of them, capitals,
    // text after or before the name, or a file that the move never stages.
    const std::vector<std::string> unrelated{"queue.db.migrating",           "queue.db.migrating-",
                                             "queue.db.migrating-1234567",   "queue.db.migrating-123456789",
                                             "queue.db.migrating-0123ABCD",  "queue.db.migrating-0123abcd.bak",
                                             "xqueue.db.migrating-0123abcd", "other.json.migrating-1",
                                             "queue.db-orphan.migrating-0123abcd"};
    for (const std::string& name : leftovers) WriteFile(DataDir() / name, "an earlier copy");
    for (const std::string& name : unrelated) WriteFile(DataDir() / name, "the user's");
    // The name fits the pattern, but it is a folder and not a staged copy, so it has to survive.
    fs::create_directories(DataDir() / "queue.db.migrating-abcdef01");
    WriteFile(ConfigDir() / "config.json.migrating-12345678", "an earlier copy");
    // In the data folder this name would be swept; here it stays, because a folder is cleared of
    // leftovers of its own files alone.
    WriteFile(ConfigDir() / "queue.db.migrating-12345678", "not this folder's file");

    EXPECT_TRUE(XdgMigration::TryMigrate());
    std::vector<std::string> expected = unrelated;
    expected.insert(expected.end(), {"queue.db", "queue.db-wal", "queue.db.migrating-abcdef01"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(DataDir()), expected);
    for (const std::string& name : unrelated) EXPECT_EQ(ReadFile(DataDir() / name), "the user's") << name;
    EXPECT_EQ(ReadFile(DataDir() / "queue.db"), "db");
    EXPECT_EQ(ReadFile(DataDir() / "queue.db-wal"), "wal");
    EXPECT_EQ(Names(ConfigDir()), (std::vector<std::string>{"config.json", "queue.db.migrating-12345678"}));
    EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), "c");
    EXPECT_FALSE(fs::exists(Legacy()));
}

TEST_F(XdgMigrationTest, LinksAreRemovedNotFollowed) {
    const fs::path outside = Home() / "outside";
    WriteFile(outside / "keep.txt", "keep");
    fs::create_directory(Legacy());
    fs::create_directory_symlink(outside, Legacy() / "linked-folder");
    fs::create_symlink(outside / "keep.txt", Legacy() / "linked-file");
    EXPECT_TRUE(XdgMigration::TryMigrate());
    // Asks about the link itself. Following it would make a dangling link look like a removed one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Legacy())));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
}

// The files are read through the link, but the removal takes away the link alone, so the folder it
// points to keeps its content.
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
    // With mode 0500 the folder can be listed but its entries cannot be deleted. The other entries
    // must be gone regardless of the order in which the removal meets them.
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
    // The removal starts only after the copies have succeeded; otherwise a failed copy would cost
    // the user the sole configuration.
    EXPECT_TRUE(fs::exists(Legacy() / "config.json"));
}

}  // namespace
}  // namespace ZentuTelemetry::Core
