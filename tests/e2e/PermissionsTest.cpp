// The configuration names the user to the backend and the queue holds their usage: what the
// program makes on a fresh machine is readable by the user alone, whatever the usual mask allows.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "tests/core/daemon/RecordingTools.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Testing {
namespace {

namespace fs = std::filesystem;
using Testing::ModeOf;
using namespace std::chrono_literals;

class PermissionsTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        savedMask_ = ::umask(022);
        tools_ = std::make_unique<RecordingTools>(Home() / "tools");
        tools_->Install("systemctl");
        tools_->Install("launchctl");
        setenv("NO_COLOR", "1", 1);
        WriteFile(Home() / ".claude/projects/-home-dev-app/session.jsonl",
                  R"({"message":{"role":"assistant","usage":{"input_tokens":7}}})" "\n");
        before_ = Tree();
    }
    void TearDown() override {
        ::umask(savedMask_);
        TempHomeTest::TearDown();
    }

    std::set<fs::path> Tree() const {
        std::set<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(Home())) paths.insert(entry.path());
        return paths;
    }

    // Every path under HOME that was not there when the test began, with its bits.
    std::map<fs::path, mode_t> Made() const {
        std::map<fs::path, mode_t> made;
        for (const fs::path& path : Tree()) {
            if (!before_.contains(path) && path.parent_path() != Home() / "tools") made[path] = ModeOf(path);
        }
        return made;
    }

    // Folders 0700, files 0600, and at least the expected ones among them.
    void ExpectOwnerOnly(const std::set<fs::path>& expected) const {
        const std::map<fs::path, mode_t> made = Made();
        for (const auto& [path, mode] : made) {
            EXPECT_EQ(mode, fs::is_directory(fs::symlink_status(path)) ? 0700u : 0600u) << path;
        }
        for (const fs::path& path : expected) EXPECT_TRUE(made.contains(path)) << path;
    }

    fs::path Data() const { return Home() / ".local/share/zentu"; }

    mode_t savedMask_ = 0;
    std::unique_ptr<RecordingTools> tools_;
    std::set<fs::path> before_;
};

TEST_F(PermissionsTest, StatusThenADaemonOnAFreshHomeMakeEverythingTheOwnersAlone) {
    const std::set<fs::path> configuration{Home() / ".config", Home() / ".config/zentu",
                                           Home() / ".config/zentu/config.json"};
    const ProcessResult status = RunZentu({"status"});
    ASSERT_EQ(status.ExitCode, 0) << status.Stdout << status.Stderr;
    std::set<fs::path> expected = configuration;
    expected.insert({Home() / ".local", Home() / ".local/share", Data(), Data() / "queue.db"});
    ExpectOwnerOnly(expected);

    fs::remove_all(Home() / ".config");
    fs::remove_all(Home() / ".local");
    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();
    // SQLite gives the side files of the open database the database's bits.
    expected.insert({Data() / "queue.db-wal", Data() / "queue.db-shm"});
    ExpectOwnerOnly(expected);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.Wait().ExitCode, 0);
}

TEST_F(PermissionsTest, BitsTheUserChoseSurviveASave) {
    ASSERT_EQ(RunZentu({"status"}).ExitCode, 0);
    const fs::path config = Home() / ".config/zentu/config.json";
    ::chmod(config.c_str(), 0640);
    ::chmod((Home() / ".config").c_str(), 0755);
    const ProcessResult unlink = RunZentu({"unlink"});
    ASSERT_EQ(unlink.ExitCode, 0) << unlink.Stdout;
    EXPECT_EQ(ModeOf(config), 0640u);
    EXPECT_EQ(ModeOf(Home() / ".config"), 0755u);
}

// The service's own folders keep the usual bits; ~/.config, when the service is what makes it,
// is made as the configuration would make it.
TEST_F(PermissionsTest, ServiceFoldersKeepTheUsualBits) {
#if !defined(__linux__)
    GTEST_SKIP() << "the systemd unit's folders";
#endif
    const ProcessResult start = RunZentu({"start"}, {{"XDG_CONFIG_HOME", (Home() / "cfg").string()}}, "n\n");
    ASSERT_EQ(start.ExitCode, 0) << start.Stdout;
    EXPECT_EQ(ModeOf(Home() / "cfg/zentu/config.json"), 0600u);
    EXPECT_EQ(ModeOf(Home() / ".config"), 0700u);
    EXPECT_EQ(ModeOf(Home() / ".config/systemd"), 0755u);
    EXPECT_EQ(ModeOf(Home() / ".config/systemd/user"), 0755u);
}

}  // namespace
}  // namespace ZentuTelemetry::Testing
