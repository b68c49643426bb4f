// The watcher on real folders under a temporary home: quiet period, one call at a time per file,
// and an orderly stop. Timing bounds are loose on purpose; machines running the tests are busy.

#include "core/watching/LogWatcher.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Errors.hpp"
#include "platform/fsnotify/InotifyCalls.hpp"
#include "tests/platform/fsnotify/InotifyFaults.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Watching {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr auto WaitLimit = 10s;  // only reached when a test fails

// The stream is closed on return, so the change has reached the file when a test notes the time
// afterwards. It creates a missing file but not a missing folder.
void Append(const fs::path& path, std::string_view text = "{}\n") {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

struct Call {
    std::string path;
    Clock::time_point start;
    // Empty while the call is still running.
    std::optional<Clock::time_point> end;
};

// Records callbacks from several threads under one mutex and wakes waiting tests after each
// change. Begin and End bracket a call, and the two peaks show afterwards how far calls
// overlapped, in total and for a single file.
class CallLog {
public:
    void Begin(const std::string& path) {
        std::lock_guard guard(mutex_);
        calls_.push_back({path, Clock::now(), std::nullopt});
        // The count is raised before it is compared, so it includes this call. If calls for
        // a.jsonl and b.jsonl overlap, the peak for one path stays 1 while the overall peak
        // becomes 2.
        mostForOnePath_ = std::max(mostForOnePath_, ++insideByPath_[path]);
        mostAtOnce_ = std::max(mostAtOnce_, ++inside_);
        changed_.notify_all();
    }

    void End(const std::string& path) {
        std::lock_guard guard(mutex_);
        // Picks the oldest call for the path that has no end yet. Each End needs an earlier Begin
        // for the same path, because the result is used without checking that one was found.
        const auto call = std::ranges::find_if(calls_, [&](const Call& c) { return c.path == path && !c.end; });
        call->end = Clock::now();
        --insideByPath_[path];
        --inside_;
        ++finished_;
        changed_.notify_all();
    }

    // The conditions run with the mutex held, so they read the fields directly. Calling Calls() in
    // one would lock the same mutex twice. They test for at least the count, so tests that need an
    // exact number check it separately.
    bool WaitForStarted(std::size_t count) { return WaitUntil([&] { return calls_.size() >= count; }); }
    bool WaitForFinished(std::size_t count) { return WaitUntil([&] { return finished_ >= count; }); }
    // Waits until `count` calls have run at the same moment.
    bool WaitForAtOnce(int count) { return WaitUntil([&] { return mostAtOnce_ >= count; }); }

    std::vector<Call> Calls() const {
        std::lock_guard guard(mutex_);
        // Returns a copy, which the test can examine without the lock while more calls come in.
        return calls_;
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const Call& call : Calls()) paths.push_back(call.path);
        return paths;
    }
    int MostAtOnce() const {
        std::lock_guard guard(mutex_);
        return mostAtOnce_;
    }
    int MostAtOnceForOnePath() const {
        std::lock_guard guard(mutex_);
        return mostForOnePath_;
    }

private:
    bool WaitUntil(const std::function<bool()>& done) {
        std::unique_lock guard(mutex_);
        // Gives the condition's value when the limit runs out, so a wait that failed returns false
        // instead of hanging the test.
        return changed_.wait_for(guard, WaitLimit, done);
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<std::string, int> insideByPath_;
    int inside_ = 0;
    int mostAtOnce_ = 0;
    int mostForOnePath_ = 0;
    std::size_t finished_ = 0;
};

// Holds callbacks back until the test lets them go.
class Gate {
public:
    void Open() {
        std::lock_guard guard(mutex_);
        // Never set back, so once the gate is open later waits return at once.
        open_ = true;
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock guard(mutex_);
        // Gives up after the limit, so a test that fails before opening the gate cannot block a
        // callback for good.
        opened_.wait_for(guard, WaitLimit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

class LogWatcherTest : public Testing::TempHomeTest {
protected:
    void TearDown() override {
        // The gate opens first because stopping the watcher waits for a running callback, which
        // may be held there.
        gate_.Open();
        // The watcher's callback uses members declared after it, which are destroyed before it.
        // Ending the watching here keeps callbacks from touching them once destruction begins.
        watcher_.Dispose();
        TempHomeTest::TearDown();
    }

    // Starts the watcher with a callback that logs each call and runs `during` inside it.
    void Start(std::function<void(const std::string&)> during = {}) {
        // Stored before the watcher starts, because the callback reads it from other threads.
        during_ = std::move(during);
        watcher_.Start([this](const std::string& path) {
            calls_.Begin(path);
            // Runs between Begin and End, so a call held up in here counts as still running.
            if (during_) during_(path);
            calls_.End(path);
        });
    }

    // Starts the watcher, changes the file, and returns once the call for it runs; that first call
    // goes on until the gate opens.
    void StartAndHoldTheFirstCall(const std::string& relative) {
        // The file exists before the start, so the append below is the first change the watcher
        // sees.
        Testing::WriteFile(At(relative), "");
        Start([this](const std::string&) {
            // exchange returns the previous value, so exactly one call finds false and waits.
            // Later calls run straight through, even while the gate is closed.
            if (!heldOne_.exchange(true)) gate_.Wait();
        });
        Append(At(relative));
        // A failed assertion here returns from this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(calls_.WaitForStarted(1));
    }

    static fs::path At(const std::string& relative) { return fs::path(LogWatcher::ProjectsDir()) / relative; }
    // Built as text in the form in which the watcher reports a path, for comparison with the
    // logged calls.
    static std::string PathOf(const std::string& relative) { return LogWatcher::ProjectsDir() + "/" + relative; }

    LogWatcher watcher_;
    CallLog calls_;
    Gate gate_;
    std::atomic<bool> heldOne_ = false;
    std::function<void(const std::string&)> during_;
};

TEST_F(LogWatcherTest, ProjectsDirIsInTheHomeFolderAndStartCreatesIt) {
    EXPECT_EQ(LogWatcher::ProjectsDir(), Home().string() + "/.claude/projects");
    ASSERT_FALSE(fs::exists(Home() / ".claude"));
    Start();
    EXPECT_TRUE(fs::is_directory(Home() / ".claude/projects"));
}

TEST_F(LogWatcherTest, ProjectsDirIsRelativeWhenTheHomeFolderCannotBeRead) {
    // A home folder that doesn't exist gives a path without a leading folder.
    setenv("HOME", (Home() / "absent").c_str(), 1);
    EXPECT_EQ(LogWatcher::ProjectsDir(), ".claude/projects");
}

TEST_F(LogWatcherTest, StartFailsWhenTheFolderCannotBeMade) {
    // A plain file in the place of .claude makes it impossible to create projects below it.
    Testing::WriteFile(Home() / ".claude", "not a folder");
    try {
        Start();
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_THAT(error.what(), HasSubstr(LogWatcher::ProjectsDir() + ": cannot create the folder"));
    }
}

TEST_F(LogWatcherTest, TenAppendsAHundredMsApartGiveOneCallAboutAQuietPeriodAfterTheLast) {
    Testing::WriteFile(At("-home-dev-app/s.jsonl"), "");
    Start();
    // The appends fall at about 0, 100 and so on up to 900ms. Each comes before the quiet period
    // of the one before has ended and starts it anew, so only the last leads to a call.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        Append(At("-home-dev-app/s.jsonl"));
    }
    const auto lastAppend = Clock::now();

    ASSERT_TRUE(calls_.WaitForFinished(1));
    // Measured from the last append. A watcher that counted from the first one would have called
    // during the loop, giving a delay far below 400ms or a second call.
    const auto delay = calls_.Calls()[0].start - lastAppend;
    EXPECT_GE(delay, 400ms);
    EXPECT_LE(delay, 3s);
    // Leaves time for a surplus second call to show up before the list is compared.
    std::this_thread::sleep_for(700ms);
    EXPECT_THAT(calls_.Paths(), ElementsAre(PathOf("-home-dev-app/s.jsonl")));
}

TEST_F(LogWatcherTest, NewLogFilesAnywhereGiveACallEvenWhenEmpty) {
    fs::create_directories(At("old-project"));
    Start();
    // Covers the root, a folder that was there at the start, a new folder and a nested new one. In
    // the new folders a file can appear before the folder is being watched, and it must still be
    // reported.
    const std::vector<std::string> files = {"top.jsonl", "old-project/s.jsonl", "new-project/s.jsonl",
                                            "new/deep/s.jsonl"};
    for (const std::string& relative : files) Testing::WriteFile(At(relative), "");

    ASSERT_TRUE(calls_.WaitForFinished(files.size()));
    EXPECT_THAT(calls_.Paths(), UnorderedElementsAre(PathOf(files[0]), PathOf(files[1]), PathOf(files[2]),
                                                     PathOf(files[3])));
}

TEST_F(LogWatcherTest, OtherNamesDeletionsAndRenamesGiveNoCall) {
    // Both files exist before the start, so the watcher sees nothing but the removal and the
    // renaming.
    Testing::WriteFile(At("p/gone.jsonl"), "{}\n");
    Testing::WriteFile(At("p/named.jsonl"), "{}\n");
    Start();
    // The ending has to match exactly, including its case, and has to be at the end of the name.
    for (const char* name : {"p/upper.JSONL", "p/notes.txt", "p/s.jsonl.bak"}) Testing::WriteFile(At(name), "{}\n");
    fs::remove(At("p/gone.jsonl"));
    // The new name ends in .jsonl too, so this shows that a rename isn't taken for a new log file.
    fs::rename(At("p/named.jsonl"), At("p/renamed.jsonl"));
    // Reported after everything above, so a call for any of it would have come first.
    Testing::WriteFile(At("p/last.jsonl"), "");

    ASSERT_TRUE(calls_.WaitForFinished(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(calls_.Paths(), ElementsAre(PathOf("p/last.jsonl")));
}

TEST_F(LogWatcherTest, TwoFilesGiveTwoCallsThatMayRunAtOnce) {
    // Each callback stays inside until two are running at once. If calls for different files ran
    // one by one, the first would wait out its limit and the peak would stay at 1.
    Start([this](const std::string&) { calls_.WaitForAtOnce(2); });
    Testing::WriteFile(At("p/a.jsonl"), "{}\n");
    Testing::WriteFile(At("p/b.jsonl"), "{}\n");

    ASSERT_TRUE(calls_.WaitForFinished(2));
    EXPECT_THAT(calls_.Paths(), UnorderedElementsAre(PathOf("p/a.jsonl"), PathOf("p/b.jsonl")));
    EXPECT_EQ(calls_.MostAtOnce(), 2);
}

TEST_F(LogWatcherTest, ChangesDuringALongCallGiveExactlyOneMoreCallRightAfterIt) {
    ASSERT_NO_FATAL_FAILURE(StartAndHoldTheFirstCall("p/s.jsonl"));
    for (int i = 0; i < 3; ++i) {
        Append(At("p/s.jsonl"));
        std::this_thread::sleep_for(100ms);
    }
    // Long enough for the quiet period of those changes to end while the first call still runs.
    std::this_thread::sleep_for(1200ms);
    // The changes have been quiet long enough by now, so a second call is wanted but must not
    // start beside the first.
    EXPECT_EQ(calls_.Calls().size(), 1u);
    gate_.Open();

    ASSERT_TRUE(calls_.WaitForFinished(2));
    std::this_thread::sleep_for(700ms);
    const auto calls = calls_.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_GE(calls[1].start, *calls[0].end);
    // The quiet period was over before the first call ended, so the waiting call follows at once
    // and not after another full period.
    EXPECT_LE(calls[1].start - *calls[0].end, 1s);
    EXPECT_EQ(calls_.MostAtOnceForOnePath(), 1);
}

TEST_F(LogWatcherTest, AChangeNearTheEndOfACallIsServedAQuietPeriodAfterTheChange) {
    ASSERT_NO_FATAL_FAILURE(StartAndHoldTheFirstCall("p/s.jsonl"));
    Append(At("p/s.jsonl"));
    const auto change = Clock::now();
    // The first call ends right after the change, while its quiet period is still running. The
    // next call must wait for the rest of it, unlike in the test above.
    gate_.Open();

    ASSERT_TRUE(calls_.WaitForFinished(2));
    const auto calls = calls_.Calls();
    EXPECT_GE(calls[1].start - change, 400ms);
    EXPECT_EQ(calls_.MostAtOnceForOnePath(), 1);
}

TEST_F(LogWatcherTest, StopDuringACallWaitsForItAndNoCallStartsAfterwards) {
    Testing::WriteFile(At("p/a.jsonl"), "");
    Testing::WriteFile(At("p/b.jsonl"), "");
    // Every call waits at the gate, so the first one is sure to be running when the stop begins.
    Start([this](const std::string&) { gate_.Wait(); });
    Append(At("p/a.jsonl"));
    ASSERT_TRUE(calls_.WaitForStarted(1));
    // One more call wanted for a.jsonl, and a report for b.jsonl waiting for its quiet period.
    Append(At("p/a.jsonl"));
    // Outlasts the quiet period of the second change to a.jsonl, so its next call is waiting just
    // for the first to end.
    std::this_thread::sleep_for(1200ms);
    Append(At("p/b.jsonl"));
    // Gives the change to b.jsonl time to be noticed, but is too short for its quiet period to end
    // before the stop.
    std::this_thread::sleep_for(100ms);

    const auto stopBegan = Clock::now();
    std::atomic<bool> stopped = false;
    std::size_t finishedWhenStopped = 0;
    // Stop blocks while the call is held, so it needs a thread of its own while the test checks
    // and then opens the gate.
    std::thread stopper([&] {
        watcher_.Stop();
        // Taken right after Stop returns, so it tells whether the call had already ended at that
        // moment. The join below makes the value readable without a lock.
        finishedWhenStopped = calls_.Calls()[0].end ? 1 : 0;
        stopped = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(stopped);
    gate_.Open();
    stopper.join();
    EXPECT_EQ(finishedWhenStopped, 1u);

    // Longer than the rest of the quiet period of b.jsonl, so a call that survived the stop would
    // have been logged.
    std::this_thread::sleep_for(800ms);
    const auto calls = calls_.Calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, PathOf("p/a.jsonl"));
    // Neither the call waiting for a.jsonl nor the one for b.jsonl may start once the stop has
    // begun.
    for (const Call& call : calls) EXPECT_LT(call.start, stopBegan) << call.path;
}

TEST_F(LogWatcherTest, StopAndDisposeMayComeBeforeStartAndMoreThanOnce) {
    LogWatcher unstarted;
    unstarted.Stop();
    unstarted.Stop();
    unstarted.Dispose();
    unstarted.Dispose();

    Start();
    watcher_.Stop();
    watcher_.Dispose();
    watcher_.Dispose();
}

// Watching that meets a limit or loses events says so in one line and goes on, with a new inotify
// notifier after lost events and by polling at a limit, so that a change after the failure is
// still reported. The failures are injected into the inotify
// notifier's system calls; the machine's limits stay as they are.
struct WatchFault {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    Testing::InotifyFault fault;
    // True when the failure is there as the watcher starts, false when the test switches it on
    // once the watcher runs.
    bool atStart;
    std::string line;  // the one line on standard error, after "[zentu] " and the projects folder
    // Makes the test framework print the case's name in messages instead of the raw bytes of the
    // struct.
    friend void PrintTo(const WatchFault& fault, std::ostream* out) { *out << fault.name; }
};

// The expected lines are put together from a cause and what the watcher does next. They are
// std::string so that the pieces can be joined with +.
const std::string PollingInstead = "; watching by polling instead";
const std::string PollingFromNowOn = "; watching by polling from now on, every log file read on from its stored offset";
const std::string Afresh = "; watching the tree afresh, every log file read on from its stored offset";
const std::string WatchLimit = ": cannot watch with inotify: the watch limit is reached (raise fs.inotify.max_user_watches)";
const std::string Overflow =
    ": the inotify event queue overflowed, so changes were lost (its size is fs.inotify.max_queued_events)";

class LogWatcherFaultTest : public Testing::TempHomeTest, public ::testing::WithParamInterface<WatchFault> {
protected:
    void TearDown() override {
        watcher_.Dispose();
        TempHomeTest::TearDown();
    }

    void Start() {
        watcher_.Start([this](const std::string& path) {
            calls_.Begin(path);
            calls_.End(path);
        });
    }

    static fs::path At(const std::string& relative) { return fs::path(LogWatcher::ProjectsDir()) / relative; }
    static std::string PathOf(const std::string& relative) { return LogWatcher::ProjectsDir() + "/" + relative; }

    CallLog calls_;
    // Shared with the faulty inotify calls, which the watcher's threads use, and atomic because
    // the test flips it while they run.
    const std::shared_ptr<std::atomic<bool>> failing_ = std::make_shared<std::atomic<bool>>(false);
    // Declared last, so it is destroyed before the log and the flag it uses. The function passed
    // in makes a real inotify notifier whose system calls fail as the case says, and the watcher
    // can call it again after lost events.
    LogWatcher watcher_{[this](const std::string& folder, Platform::FileChangeHandler onChange,
                               Platform::WatchLostHandler onLost) {
        return Platform::CreateInotifyNotifier(folder, LogWatcher::FilePattern, std::move(onChange), std::move(onLost),
                                               Testing::FaultyInotifyCalls(GetParam().fault, folder, failing_));
    }};
};

TEST_P(LogWatcherFaultTest, SaysSoInOneLineAndMissesNothing) {
    const WatchFault& fault = GetParam();
    Testing::WriteFile(At("p/old.jsonl"), "{}\n");
    *failing_ = fault.atStart;
    ::testing::internal::CaptureStderr();
    Start();
    if (!fault.atStart) {
        *failing_ = true;
        fs::create_directory(At("new"));  // wakes the notifier, and needs a watch of its own
        // Which changes were lost is unknown: every log file is reported once.
        ASSERT_TRUE(calls_.WaitForFinished(1));
        // The new folder is still empty, so the one existing log file is the only thing to report.
        EXPECT_THAT(calls_.Paths(), ElementsAre(PathOf("p/old.jsonl")));
    }
    // This is 0 when the fault was there from the start and 1 when it came later, because the old
    // file has then been reported once already.
    const std::size_t before = calls_.Calls().size();
    Append(At("p/old.jsonl"));
    Testing::WriteFile(At("new/s.jsonl"), "{}\n");

    ASSERT_TRUE(calls_.WaitForFinished(before + 2));
    const std::vector<std::string> paths = calls_.Paths();
    // Skips the calls made before the two changes, so each change must show up exactly once after
    // the failure.
    EXPECT_THAT(std::vector(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end()),
                UnorderedElementsAre(PathOf("p/old.jsonl"), PathOf("new/s.jsonl")));
    // Comparing the whole output also rules out a second line, for instance one for each folder or
    // each polling round.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[zentu] " + LogWatcher::ProjectsDir() + fault.line + "\n");
}

// The line starts with the part of the path below the projects folder. At the start the watch
// limit is met at the existing folder p, giving "/p", and later at the folder made by the test,
// giving "/new". The other failures concern the whole tree and add no folder.
INSTANTIATE_TEST_SUITE_P(
    Faults, LogWatcherFaultTest,
    ::testing::Values(
        WatchFault{"WatchLimitAtStart", Testing::InotifyFault::WatchLimit, true, "/p" + WatchLimit + PollingInstead},
        WatchFault{"InstanceLimitAtStart", Testing::InotifyFault::InstanceLimit, true,
                   ": cannot watch with inotify: the limit of inotify instances is reached (raise "
                   "fs.inotify.max_user_instances)" +
                       PollingInstead},
        WatchFault{"WatchLimitForANewFolder", Testing::InotifyFault::WatchLimit, false,
                   "/new" + WatchLimit + PollingFromNowOn},
        WatchFault{"QueueOverflow", Testing::InotifyFault::Overflow, false, Overflow + Afresh},
        WatchFault{"FailedWait", Testing::InotifyFault::WaitError, false,
                   ": cannot wait for inotify events: Cannot allocate memory" + Afresh},
        WatchFault{"FailedRead", Testing::InotifyFault::ReadError, false,
                   ": cannot read inotify events: Input/output error" + Afresh}),
    [](const ::testing::TestParamInfo<WatchFault>& info) { return info.param.name; });

// Lost events give a new inotify notifier, not polling; a loss that keeps coming back right after
// gives the next one only at the end of the gap, and what changed meanwhile is reported then.
class LogWatcherRewatchTest : public Testing::TempHomeTest {
protected:
    static fs::path At(const std::string& relative) { return fs::path(LogWatcher::ProjectsDir()) / relative; }

    CallLog calls_;
};

TEST_F(LogWatcherRewatchTest, LostEventsAgainSoonAfterGetANewNotifierOnlyAfterTheGap) {
    const fs::path log = At("p/a.jsonl");
    Testing::WriteFile(log, "{}\n");
    // Guards the list, because the watcher makes later notifiers outside the test's own thread of
    // control.
    std::mutex mutex;
    std::vector<std::shared_ptr<std::atomic<bool>>> overflowing;  // one for each notifier made
    // Declared after the mutex and the list, so it is gone before they are, even if an assertion
    // ends the test early.
    LogWatcher watcher([&](const std::string& folder, Platform::FileChangeHandler onChange,
                           Platform::WatchLostHandler onLost) {
        std::lock_guard guard(mutex);
        // Every notifier after the first overflows at its first read.
        overflowing.push_back(std::make_shared<std::atomic<bool>>(!overflowing.empty()));
        // Each notifier gets a flag of its own, so making the first one fail leaves the later ones
        // unaffected.
        return Platform::CreateInotifyNotifier(folder, LogWatcher::FilePattern, std::move(onChange), std::move(onLost),
                                               Testing::FaultyInotifyCalls(Testing::InotifyFault::Overflow, folder,
                                                                           overflowing.back()));
    });
    const auto made = [&] {
        std::lock_guard guard(mutex);
        return overflowing.size();
    };
    ::testing::internal::CaptureStderr();
    watcher.Start([this](const std::string& path) {
        calls_.Begin(path);
        calls_.End(path);
    });
    {
        // The lock is dropped before the append. Held any longer, it would block the function that
        // makes the second notifier.
        std::lock_guard guard(mutex);
        *overflowing.front() = true;
    }
    // Wakes the first notifier, whose read then reports the overflow.
    Append(log);
    ASSERT_TRUE(calls_.WaitForFinished(1));  // the walk after the first loss
    EXPECT_EQ(made(), 2u);

    const auto lostAgain = Clock::now();
    // Wakes the second notifier, which overflows at once. This change is lost with it and has to
    // be found by the walk that follows the gap.
    Append(log);
    std::this_thread::sleep_for(2s);
    // After two seconds there is neither a third notifier nor another call, so repeated losses
    // don't make the watcher start over in a tight loop.
    EXPECT_EQ(made(), 2u);
    EXPECT_EQ(calls_.Calls().size(), 1u);
    // This wait begins about two seconds after the loss and allows ten more, so the gap has to end
    // within about twelve seconds.
    ASSERT_TRUE(calls_.WaitForFinished(2));  // the walk after the gap
    EXPECT_GT(Clock::now() - lostAgain, 7s);
    EXPECT_EQ(made(), 3u);
    // Ends the watching before the output is read, so that no further line can be written
    // afterwards.
    watcher.Dispose();
    const std::string line = "[zentu] " + LogWatcher::ProjectsDir() + Overflow + Afresh + "\n";
    // Each of the two losses prints the same line once, and waiting out the gap adds none.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line);
}

// Only a limit is a reason to poll: a folder that cannot be watched otherwise fails the start.
TEST_F(LogWatcherTest, StartFailsWhenTheFolderCannotBeWatched) {
    fs::create_directories(LogWatcher::ProjectsDir());
    fs::permissions(LogWatcher::ProjectsDir(), fs::perms::none);
    // Root may read a folder whatever its permissions are, so without this the start would succeed
    // when the tests run as root.
    DropRootPrivileges();
    ::testing::internal::CaptureStderr();
    try {
        Start();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_THAT(error.what(), HasSubstr(LogWatcher::ProjectsDir() + ": cannot watch"));
    }
    // No line about polling appears, because the start failed with an exception and didn't fall
    // back to it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Watching
