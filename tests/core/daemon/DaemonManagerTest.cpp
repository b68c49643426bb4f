#include "core/daemon/DaemonManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "platform/process/RunProcess.hpp"
#include "tests/core/daemon/RecordingTools.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Daemon {
namespace {

namespace fs = std::filesystem;
using Testing::ReadFile;
using Testing::RecordingTools;
using Testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Expects the executable exactly as it must stand in the unit, already quoted and escaped. Braces
// inside an argument are not read as format fields, so passing the placeholder gives back the
// template itself.
std::string UnitText(std::string_view execStartWord) {
    return fmt::format(
        "[Unit]\nDescription=Zentu Telemetry Daemon\nAfter=network.target\n\n"
        "[Service]\nType=simple\nExecStart={} --run-daemon\nRestart=on-failure\nRestartSec=5\n\n"
        "[Install]\nWantedBy=default.target\n",
        execStartWord);
}

// Both values go into XML, so callers pass them already escaped. The log folder is used twice, for
// the output and the error log.
std::string PlistText(std::string_view binary, std::string_view logDir) {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key>\n"
        "    <string>com.zentu</string>\n"
        "\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n"
        "        <string>{0}</string>\n"
        "        <string>--run-daemon</string>\n"
        "    </array>\n"
        "\n"
        "    <key>RunAtLoad</key>\n"
        "    <true/>\n"
        "\n"
        "    <key>KeepAlive</key>\n"
        "    <true/>\n"
        "\n"
        "    <key>StandardOutPath</key>\n"
        "    <string>{1}/com.zentu.stdout.log</string>\n"
        "\n"
        "    <key>StandardErrorPath</key>\n"
        "    <string>{1}/com.zentu.stderr.log</string>\n"
        "</dict>\n"
        "</plist>\n",
        binary, logDir);
}

const std::string UnsupportedMessage = "Zentu Telemetry is not supported on Windows in the MVP.";
// Recorded calls show each argument in its own brackets, so an argument with a space cannot be
// confused with two arguments.
const std::string DisableCall = "systemctl [--user] [disable] [--now] [zentu]";
const std::string ReloadCall = "systemctl [--user] [daemon-reload]";
const std::string EnableCall = "systemctl [--user] [enable] [--now] [zentu]";

class DaemonManagerTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // The tools need the temporary home, which is ready only after the base SetUp, so they are
        // created here and not with the other members.
        tools_.emplace(Home() / "tools");
    }
    void TearDown() override {
        // Taken down in reverse order, while the home that holds the tools' folder still exists.
        tools_.reset();
        TempHomeTest::TearDown();
    }

    const RecordingTools& Tools() const { return *tools_; }
    fs::path UnitPath() const { return Home() / ".config/systemd/user/zentu.service"; }
    fs::path PlistPath() const { return Home() / "Library/LaunchAgents/com.zentu.plist"; }

    // Naming the system makes both kinds of manager testable on any host.
    const DaemonManager systemd_{DaemonManager::System::Linux};
    const DaemonManager launchd_{DaemonManager::System::MacOS};

private:
    std::optional<RecordingTools> tools_;
};

TEST(DaemonManagerTemplates, AreBuiltInByteForByte) {
    const std::string unit = DaemonManager::LoadTemplate("zentu.service.template");
    // With the placeholder put in as the executable, the expected text is the template before it
    // is filled.
    EXPECT_EQ(unit, UnitText("{{BINARY_PATH}}"));
    EXPECT_EQ(unit.size(), 192u);

    // The log folder is a placeholder; with "/tmp" put back it is the classic 613-byte agent.
    const std::string plist = DaemonManager::LoadTemplate("com.zentu.plist.template");
    EXPECT_EQ(plist, PlistText("{{BINARY_PATH}}", "{{LOG_DIR}}"));
    EXPECT_EQ(plist.size(), 627u);
    // "{{LOG_DIR}}" has 11 characters and "/tmp" has 4; the difference of 7 counts twice, which
    // makes 627 - 14 = 613.
    EXPECT_EQ(PlistText("{{BINARY_PATH}}", "/tmp").size(), 613u);
}

TEST(DaemonManagerTemplates, UnknownNameIsFileNotFound) {
    try {
        // The name lacks its ".template" ending, and the lookup does not fill it in.
        DaemonManager::LoadTemplate("zentu.service");
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_STREQ(error.what(), "Embedded template not found: zentu.service");
    }
}

TEST_F(DaemonManagerTest, ServiceFilesDeriveFromHomeWhateverXdgSays) {
    // The unit stays under .config in the home even when the configuration folder is moved
    // elsewhere.
    setenv("XDG_CONFIG_HOME", (Home() / "xdg").c_str(), 1);
    EXPECT_EQ(DaemonManager::SystemdUnitPath(), UnitPath().string());
    EXPECT_EQ(DaemonManager::LaunchdPlistPath(), PlistPath().string());
    EXPECT_EQ(DaemonManager::LaunchdLogDir(), (Home() / "Library/Logs").string());
}

TEST_F(DaemonManagerTest, SystemdRegisterWritesUnitThenReloadsAndEnables) {
    // A failing reload changes nothing.
    Tools().Install("systemctl", R"(case "$2" in daemon-reload) echo reload broke >&2; exit 1;; esac)");

    const DaemonResult result = systemd_.Register("/opt/zentu/bin/zentu");

    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Message, "Daemon registered via systemd --user.");
    EXPECT_EQ(ReadFile(UnitPath()), UnitText("/opt/zentu/bin/zentu"));
    // The reload has to come before enable, so that systemd knows the new unit text when it starts
    // the daemon.
    EXPECT_THAT(Tools().Calls(), ElementsAre(ReloadCall, EnableCall));
}

TEST_F(DaemonManagerTest, SystemdRegisterReplacesAnExistingUnit) {
    Tools().Install("systemctl");
    // The old content is longer than the new unit, so writing over it without cutting it off would
    // leave a tail of x's.
    WriteFile(UnitPath(), std::string(4096, 'x'));

    EXPECT_TRUE(systemd_.Register("zentu").Success);

    EXPECT_EQ(ReadFile(UnitPath()), UnitText("zentu"));
}

TEST_F(DaemonManagerTest, SystemdRegisterReportsFailedEnableWithBothStreamsAndKeepsUnit) {
    // The script looks at the second argument because the first is --user.
    Tools().Install("systemctl", R"(case "$2" in enable) printf 'out\n'; printf 'err\n' >&2; exit 1;; esac)");

    const DaemonResult result = systemd_.Register("/usr/bin/zentu");

    EXPECT_FALSE(result.Success);
    // Standard output comes first, then standard error, both with their newlines kept.
    EXPECT_EQ(result.Message, "systemctl enable failed: out\nerr\n");
    EXPECT_EQ(ReadFile(UnitPath()), UnitText("/usr/bin/zentu"));
}

TEST_F(DaemonManagerTest, SystemdExecStartKeepsAnyPathOneWord) {
    struct Case {
        std::string path;
        std::string word;
    };
    // Spaces, quotes, backslashes and control characters put the path in double quotes. A percent
    // sign introduces a specifier in a unit and is doubled, with or without quotes, so
    // "/opt/100%/zentu" becomes "/opt/100%%/zentu". An unescaped newline would end ExecStart and
    // turn the rest of the path into a directive of its own; as \x0a it stays inside the word. The
    // signs & and < mean nothing here and are left alone, unlike in the plist.
    const std::vector<Case> cases = {
        {"/opt/zentu/bin/zentu", "/opt/zentu/bin/zentu"},
        {"/opt/a&b<c>/zentu", "/opt/a&b<c>/zentu"},
        {"/home/jo/My Tools/zentu", "\"/home/jo/My Tools/zentu\""},
        {"/home/o'brien/zentu", "\"/home/o'brien/zentu\""},
        {"/opt/say \"hi\"/zentu", "\"/opt/say \\\"hi\\\"/zentu\""},
        {"/opt/back\\slash/zentu", "\"/opt/back\\\\slash/zentu\""},
        {"/opt/100%/zentu", "/opt/100%%/zentu"},
        {"/opt/100 %h/zentu", "\"/opt/100 %%h/zentu\""},
        // systemd runs no executable with a control character, but the unit must stay well formed.
        {"/opt/tab\there/zentu", "\"/opt/tab\\x09here/zentu\""},
        {"/opt/line\nExecStartPre=/bin/false/zentu", "\"/opt/line\\x0aExecStartPre=/bin/false/zentu\""},
    };
    Tools().Install("systemctl");
    for (const Case& c : cases) {
        ASSERT_TRUE(systemd_.Register(c.path).Success) << c.path;
        EXPECT_EQ(ReadFile(UnitPath()), UnitText(c.word)) << c.path;
    }
}

TEST_F(DaemonManagerTest, SystemdReadsTheQuotedExecutableAsOnePath) {
    // systemd's own unit checker, where this machine has one, reads the unit as systemd would.
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze here";
    // The folder name has a space and a %h, which systemd would otherwise split or replace by the
    // home folder.
    const fs::path program = Home() / "My Tools 100%h" / "zentu";
    fs::create_directories(program.parent_path());
    // The checker also looks for the executable, so a real program has to lie at that path.
    fs::copy_file("/bin/true", program);
    Tools().Install("systemctl");
    ASSERT_TRUE(systemd_.Register(program.string()).Success);

    const Platform::ProcessResult verify = Platform::RunProcess("/usr/bin/systemd-analyze", {"verify", UnitPath().string()});

    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
}

TEST_F(DaemonManagerTest, SystemdUnregisterWithoutUnitReportsDisableFailure) {
    Tools().Install("systemctl", R"(case "$2" in disable)
        echo 'Failed to disable unit: Unit file zentu.service does not exist.' >&2; exit 1;; esac)");

    const DaemonResult result = systemd_.Unregister();

    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Message, "systemctl disable failed: Failed to disable unit: Unit file zentu.service does not exist.\n");
    // Unregister does not look for the unit first: disable runs, its failure is reported, and the
    // reload still follows. For launchd, a missing plist is a success without a call.
    EXPECT_THAT(Tools().Calls(), ElementsAre(DisableCall, ReloadCall));
}

TEST_F(DaemonManagerTest, SystemdUnregisterDeletesUnitWhateverDisableGives) {
    struct Case {
        int disableExit;
        bool success;
        std::string message;
    };
    // The tool prints "busy" both times, but its output reaches the message only when the exit
    // code is not 0.
    for (const Case& c : {Case{0, true, "Daemon unregistered."}, Case{5, false, "systemctl disable failed: busy\n"}}) {
        Tools().Install("systemctl", fmt::format(R"(case "$2" in disable) echo busy; exit {};; esac)", c.disableExit));
        WriteFile(UnitPath(), UnitText("zentu"));

        const DaemonResult result = systemd_.Unregister();

        EXPECT_EQ(result.Success, c.success);
        EXPECT_EQ(result.Message, c.message);
        // Leaving the unit behind after a failed disable would let it be picked up again, so it
        // goes in both cases.
        EXPECT_FALSE(fs::exists(UnitPath())) << c.disableExit;
    }
    // The record runs across both rounds, and the reload appears even after the failed disable.
    EXPECT_THAT(Tools().Calls(), ElementsAre(DisableCall, ReloadCall, DisableCall, ReloadCall));
}

TEST_F(DaemonManagerTest, SystemdIsRunningOnlyWhenTheOutputIsActive) {
    struct Case {
        std::string answer;
        bool running;
    };
    // After surrounding white space is trimmed, the output must be exactly "active". Looking for
    // the word anywhere would accept "inactive" too. Both streams are read as one text, so a
    // warning on standard error turns an active service into "not running".
    const std::vector<Case> cases = {
        {"printf 'active\\n'", true},
        {"printf 'active'", true},
        {"printf ' \\tactive \\r\\n\\n'", true},
        {"printf 'active\\n'; exit 3", true},  // the exit code is not looked at
        {"printf 'inactive\\n'", false},
        {"printf 'inactive\\n'; exit 0", false},
        {"printf 'failed\\n'; exit 3", false},
        {"printf 'activating\\n'", false},
        {"printf 'Active\\n'", false},
        {"", false},
        {"printf 'active\\n'; printf 'Warning: journal has been rotated\\n' >&2", false},
    };
    for (const Case& c : cases) {
        Tools().Install("systemctl", c.answer);
        EXPECT_EQ(systemd_.IsRunning(), c.running) << c.answer;
    }
    EXPECT_EQ(Tools().Calls().back(), "systemctl [--user] [is-active] [zentu]");
}

TEST_F(DaemonManagerTest, SystemctlThatCannotStartIsReportedNotThrown) {
    // No systemctl can be found from here on, so starting it fails instead of giving an exit code.
    Tools().HideOtherPrograms();

    const DaemonResult registered = systemd_.Register("/usr/bin/zentu");
    EXPECT_FALSE(registered.Success);
    EXPECT_THAT(registered.Message, StartsWith("Failed to register systemd daemon: systemctl"));
    EXPECT_THAT(registered.Message, HasSubstr("No such file or directory"));
    // What was done before the failure stays.
    EXPECT_EQ(ReadFile(UnitPath()), UnitText("/usr/bin/zentu"));

    const DaemonResult unregistered = systemd_.Unregister();
    EXPECT_FALSE(unregistered.Success);
    EXPECT_THAT(unregistered.Message, StartsWith("Failed to unregister systemd daemon: systemctl"));

    // Without the tool the state is unknown, which is answered as not running.
    EXPECT_FALSE(systemd_.IsRunning());
}

TEST_F(DaemonManagerTest, UnitFolderThatCannotBeMadeIsReportedBeforeAnyCall) {
    Tools().Install("systemctl");
    // A file at this place makes the unit's folder impossible to create, even for root.
    WriteFile(Home() / ".config", "a file where the folder belongs");

    const DaemonResult result = systemd_.Register("/usr/bin/zentu");

    EXPECT_FALSE(result.Success);
    EXPECT_THAT(result.Message, StartsWith("Failed to register systemd daemon: " + (Home() / ".config").string()));
    // The unit is written before any tool runs, so a failure there must leave the record empty.
    EXPECT_THAT(Tools().Calls(), IsEmpty());
}

TEST_F(DaemonManagerTest, LaunchdRegisterWritesPlistAndLoadsIt) {
    Tools().Install("launchctl");
    // An agent file from an earlier registration is to be replaced, not kept or extended.
    WriteFile(PlistPath(), "old agent");

    const DaemonResult result = launchd_.Register("/opt/zentu/bin/zentu");

    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Message, "Daemon registered via launchd.");
    EXPECT_EQ(ReadFile(PlistPath()), PlistText("/opt/zentu/bin/zentu", (Home() / "Library/Logs").string()));
    // Register makes the log folder as well, because the plist points both output files there.
    EXPECT_TRUE(fs::is_directory(Home() / "Library/Logs"));
    // The list must match in full: one load, with the plist's path as a single argument.
    EXPECT_THAT(Tools().Calls(), ElementsAre("launchctl [load] [" + PlistPath().string() + "]"));
}

TEST_F(DaemonManagerTest, LaunchdRegisterReportsFailedLoadAndKeepsPlist) {
    Tools().Install("launchctl", "echo 'Load failed: 5: Input/output error' >&2; exit 5");

    const DaemonResult result = launchd_.Register("zentu");

    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Message, "launchctl load failed: Load failed: 5: Input/output error\n");
    // As with systemd, a failed start does not take back the written file.
    EXPECT_TRUE(fs::exists(PlistPath()));
}

TEST_F(DaemonManagerTest, LaunchdUnregisterWithoutPlistRunsNoTool) {
    Tools().Install("launchctl");

    const DaemonResult result = launchd_.Unregister();

    // With no plist there is nothing to unload, so this is a success, not an error.
    EXPECT_TRUE(result.Success);
    EXPECT_EQ(result.Message, "Daemon plist not found — nothing to unregister.");
    EXPECT_THAT(Tools().Calls(), IsEmpty());
}

TEST_F(DaemonManagerTest, LaunchdUnregisterUnloadsAndDeletesPlistWhateverUnloadGives) {
    struct Case {
        int unloadExit;
        bool success;
        std::string message;
    };
    for (const Case& c : {Case{0, true, "Daemon unregistered."},
                          Case{3, false, "launchctl unload failed: Could not find specified service\n"}}) {
        Tools().Install("launchctl", fmt::format("echo 'Could not find specified service'; exit {}", c.unloadExit));
        // Written anew in each round, since the round before has deleted it and Unregister runs no
        // tool without it.
        WriteFile(PlistPath(), "agent");

        const DaemonResult result = launchd_.Unregister();

        EXPECT_EQ(result.Success, c.success);
        // The tool prints the same text in both rounds, and only a failing exit code brings it
        // into the message.
        EXPECT_EQ(result.Message, c.message);
        EXPECT_FALSE(fs::exists(PlistPath()));
    }
    const std::string unload = "launchctl [unload] [" + PlistPath().string() + "]";
    EXPECT_THAT(Tools().Calls(), ElementsAre(unload, unload));
}

TEST_F(DaemonManagerTest, LaunchdIsRunningFollowsTheExitCodeOnly) {
    struct Case {
        std::string answer;
        bool running;
    };
    // The reverse of the systemd rule: an exit code of 0 means running whatever is printed, and
    // "active" with exit code 1 does not count.
    const std::vector<Case> cases = {
        {"", true},
        {"printf '{\\n\\t\"PID\" = 123;\\n};\\n'", true},
        {"echo 'Could not find service \"com.zentu\" in domain for port' >&2; exit 113", false},
        {"echo active; exit 1", false},
    };
    for (const Case& c : cases) {
        Tools().Install("launchctl", c.answer);
        EXPECT_EQ(launchd_.IsRunning(), c.running) << c.answer;
    }
    EXPECT_EQ(Tools().Calls().back(), "launchctl [list] [com.zentu]");
}

TEST_F(DaemonManagerTest, LaunchctlThatCannotStartIsReportedNotThrown) {
    Tools().HideOtherPrograms();

    const DaemonResult registered = launchd_.Register("zentu");
    EXPECT_FALSE(registered.Success);
    EXPECT_THAT(registered.Message, StartsWith("Failed to register launchd daemon: launchctl"));

    // The plist written by the failed Register is still there. Without it Unregister would report
    // success before ever trying to start launchctl.
    const DaemonResult unregistered = launchd_.Unregister();
    EXPECT_FALSE(unregistered.Success);
    EXPECT_THAT(unregistered.Message, StartsWith("Failed to unregister launchd daemon: launchctl"));

    EXPECT_FALSE(launchd_.IsRunning());
}

TEST_F(DaemonManagerTest, OtherSystemsAreRefusedWithoutTouchingAnything) {
    // The tool would answer "active", so the false from IsRunning below cannot come from its
    // output.
    Tools().Install("systemctl", "echo active");
    Tools().Install("launchctl");
    const DaemonManager other(DaemonManager::System::Other);

    const DaemonResult registered = other.Register("/usr/bin/zentu");
    const DaemonResult unregistered = other.Unregister();

    EXPECT_FALSE(registered.Success);
    EXPECT_EQ(registered.Message, UnsupportedMessage);
    EXPECT_FALSE(unregistered.Success);
    EXPECT_EQ(unregistered.Message, UnsupportedMessage);
    EXPECT_FALSE(other.IsRunning());
    // Both tools were available, so an empty record shows that the refusal comes before any call.
    EXPECT_THAT(Tools().Calls(), IsEmpty());
    EXPECT_FALSE(fs::exists(Home() / ".config"));
    EXPECT_FALSE(fs::exists(Home() / "Library"));
}

#if defined(__linux__)
TEST_F(DaemonManagerTest, DefaultManagerOnLinuxIsSystemd) {
    // The answer "active" with exit code 0 would satisfy launchd's rule as well, but only
    // systemctl is installed here.
    Tools().Install("systemctl", "echo active");
    EXPECT_TRUE(DaemonManager().IsRunning());
}
#endif

// The home folder is fixed once per process, so this one needs its own before anything asks.
class DaemonManagerAwkwardHomeTest : public DaemonManagerTest {
protected:
    // HOME can still be changed at this point because neither the base SetUp nor the creation of
    // the managers asks for the home folder.
    void SetUp() override {
        DaemonManagerTest::SetUp();
        home_ = Home() / "Jo & <Co> Home";
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
    }
    // Lies inside the temporary home. UnitPath and PlistPath still point below Home(), so tests
    // here build their paths from this folder.
    fs::path home_;
};

TEST_F(DaemonManagerAwkwardHomeTest, LaunchdEscapesPathsAndPassesThePlistAsOneArgument) {
    Tools().Install("launchctl");
    const fs::path plist = home_ / "Library/LaunchAgents/com.zentu.plist";

    const DaemonResult result = launchd_.Register((home_ / "bin/zentu").string());

    ASSERT_TRUE(result.Success) << result.Message;
    // Only the part with special characters changes: & becomes &amp;, < becomes &lt; and > becomes
    // &gt;, while spaces stay as they are.
    const std::string escapedHome = (Home() / "Jo &amp; &lt;Co&gt; Home").string();
    EXPECT_EQ(ReadFile(plist), PlistText(escapedHome + "/bin/zentu", escapedHome + "/Library/Logs"));
    EXPECT_TRUE(fs::is_directory(home_ / "Library/Logs"));
    // The escapes belong to the XML alone. The tool gets the real path, and the single pair of
    // brackets shows that its spaces did not split it.
    EXPECT_THAT(Tools().Calls(), ElementsAre("launchctl [load] [" + plist.string() + "]"));
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Daemon
