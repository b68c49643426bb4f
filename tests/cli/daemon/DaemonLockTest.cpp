#include "cli/daemon/DaemonLock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::WriteFile;

class DaemonLockTest : public Testing::TempHomeTest {
protected:
    std::string LockPath() const { return (Home() / "data/daemon.lock").string(); }

    // The message a second lock on the same file fails with; a lock held through another open
    // file conflicts within one process too.
    std::string SecondLockMessage() const {
        try {
            const DaemonLock second(LockPath());
        } catch (const DaemonAlreadyRunningError& error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(DaemonLockTest, AFileTheUserCannotWriteIsLockedWithoutTheProcessId) {
    WriteFile(LockPath(), "");
    DropRootPrivileges();
    ::chmod(LockPath().c_str(), 0444);
    std::optional<DaemonLock> first;
    ASSERT_NO_THROW(first.emplace(LockPath()));
    EXPECT_EQ(ReadFile(LockPath()), "");
    EXPECT_EQ(SecondLockMessage(), fmt::format("another zentu daemon holds {}", LockPath()));
    first.reset();
    EXPECT_NO_THROW(DaemonLock{LockPath()});
}

// Nothing could be stored where no lock file can be made or read: the start fails, saying why.
TEST_F(DaemonLockTest, NoFileToLockFailsWithTheReason) {
    struct Case {
        const char* name;
        bool fileThere;
        mode_t fileMode;
        mode_t folderMode;
    };
    const Case cases[] = {
        {"read-only folder without the file", false, 0, 0500},
        {"file neither readable nor writable", true, 0, 0700},
    };
    DropRootPrivileges();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Home() / "data");
        fs::create_directories(Home() / "data");
        if (c.fileThere) {
            WriteFile(LockPath(), "");
            ::chmod(LockPath().c_str(), c.fileMode);
        }
        ::chmod((Home() / "data").c_str(), c.folderMode);
        try {
            const DaemonLock lock(LockPath());
            ADD_FAILURE() << "locked";
        } catch (const Core::FileError& error) {
            EXPECT_EQ(std::string(error.what()), fmt::format("{}: cannot open the daemon lock: Permission denied", LockPath()));
        }
        ::chmod((Home() / "data").c_str(), 0700);
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Daemon
