// Both notifiers against one contract, on real folders.

#include "platform/fsnotify/FileChangeNotifier.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fsnotify/InotifyCalls.hpp"
#include "tests/platform/fsnotify/InotifyFaults.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Files that mark a point in the event stream; kept out of what the tests compare.
constexpr std::string_view SettleMark = "~settle-";

// Collects strings handed over on the notifier's thread and lets the test's thread wait for one.
// The mutex guards the list throughout, and the loss tests keep their loss messages in a second
// instance.
class ReportLog {
public:
    void Add(const std::string& path) {
        std::lock_guard guard(mutex_);
        paths_.push_back(path);
        added_.notify_all();
    }

    bool WaitFor(const std::string& path) {
        std::unique_lock guard(mutex_);
        // The predicate is checked before the first wait, so a path added earlier counts at once.
        // It searches everything since the last Clear, which is why a test that expects a repeated
        // report must clear first. After ten seconds without a match the result is false.
        return added_.wait_for(guard, 10s, [&] { return std::ranges::find(paths_, path) != paths_.end(); });
    }

    /// Everything added, in order and with repeats.
    std::vector<std::string> All() const {
        std::lock_guard guard(mutex_);
        return paths_;
    }

    void Clear() {
        std::lock_guard guard(mutex_);
        paths_.clear();
    }

    /// The reported paths, once each (one write may be reported more than once), sorted.
    std::vector<std::string> Paths() const {
        std::lock_guard guard(mutex_);
        std::vector<std::string> paths;
        std::ranges::copy_if(paths_, std::back_inserter(paths),
                             [](const std::string& path) { return path.find(SettleMark) == std::string::npos; });
        // std::unique removes only neighbouring repeats, so the sort has to come first: b, a, b
        // becomes a, b, b and then a, b.
        std::ranges::sort(paths);
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        return paths;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> paths_;
};

struct NotifierKind {
    const char* name;
    std::unique_ptr<FileChangeNotifier> (*create)(std::string folder, FileChangeHandler onChange);
    friend void PrintTo(const NotifierKind& kind, std::ostream* out) { *out << kind.name; }
};

std::unique_ptr<FileChangeNotifier> MakeInotify(std::string folder, FileChangeHandler onChange) {
    // Loss messages are dropped here because the shared contract is about reports;
    // InotifyNotifierLossTest checks the losses.
    return CreateInotifyNotifier(std::move(folder), "*.jsonl", std::move(onChange), [](const std::string&) {});
}

std::unique_ptr<FileChangeNotifier> MakePolling(std::string folder, FileChangeHandler onChange) {
    return CreatePollingNotifier(std::move(folder), "*.jsonl", std::move(onChange), 20ms);
}

// Creates the file if it is missing and otherwise only adds to its end. The stream closes on
// return, so the text has reached the file before the caller goes on.
void Append(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// A temporary home with the folder to watch in it.
class WatchedFolderTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        root_ = (Home() / "projects").string();
        fs::create_directories(root_);
    }

    fs::path At(const std::string& relative) const { return fs::path(root_) / relative; }
    // Joined as plain text, since the notifier's reports are compared as exact strings: the
    // watched folder, one slash, the relative path.
    std::string Reported(const std::string& relative) const { return root_ + "/" + relative; }

    std::string root_;
};

class NotifierTest : public WatchedFolderTest, public ::testing::WithParamInterface<NotifierKind> {
protected:
    void TearDown() override {
        // The handler writes to log_ through this, so the notifier is stopped before the fixture
        // goes away. The pointer is null when a test failed before creating one.
        if (notifier_) notifier_->Stop();
        TempHomeTest::TearDown();
    }

    void Start() {
        // The notifier is stored before it is started, so TearDown still stops it when Start
        // throws.
        notifier_ = GetParam().create(root_, [this](const std::string& path) { log_.Add(path); });
        notifier_->Start();
    }

    // Returns once everything done before it has been seen: a mark file is reported after the
    // events before it, and a second mark after a full listing of the tree by the polling notifier.
    void Settle() {
        for (int i = 0; i < 2; ++i) {
            // The counter runs on across calls, because WaitFor would accept the report of an
            // earlier mark with the same name. The first Settle uses ~settle-0 and ~settle-1, the
            // next one ~settle-2 and ~settle-3.
            const std::string mark = std::string(SettleMark) + std::to_string(settles_++) + ".jsonl";
            Testing::WriteFile(At(mark), "");
            ASSERT_TRUE(log_.WaitFor(Reported(mark))) << mark;
        }
    }

    ReportLog log_;
    std::unique_ptr<FileChangeNotifier> notifier_;
    int settles_ = 0;
};

TEST_P(NotifierTest, ReportsCreatedAndWrittenLogFilesByFolderSlashRelativePath) {
    Testing::WriteFile(At("old.jsonl"), "{}\n");
    Testing::WriteFile(At("-home-dev-app/a.jsonl"), "{}\n");
    Start();

    Append(At("old.jsonl"), "{}\n");
    Append(At("-home-dev-app/a.jsonl"), "{}\n");
    Testing::WriteFile(At("new.jsonl"), "");
    Testing::WriteFile(At("-home-dev-app/b.jsonl"), "");
    // A folder tree made after the start, with a file written into it at once.
    Testing::WriteFile(At("fresh/deep/c.jsonl"), "{}\n");

    for (const char* relative : {"old.jsonl", "-home-dev-app/a.jsonl", "new.jsonl", "-home-dev-app/b.jsonl",
                                 "fresh/deep/c.jsonl"}) {
        EXPECT_TRUE(log_.WaitFor(Reported(relative))) << relative;
    }
    // The new folders are watched from then on.
    Settle();
    // The first write to c.jsonl was already reported, so without this the wait below would
    // succeed on the old entry. Settling first keeps late reports of that write from arriving
    // after the clear.
    log_.Clear();
    Append(At("fresh/deep/c.jsonl"), "{}\n");
    Testing::WriteFile(At("fresh/deep/deeper/d.jsonl"), "");
    EXPECT_TRUE(log_.WaitFor(Reported("fresh/deep/c.jsonl")));
    EXPECT_TRUE(log_.WaitFor(Reported("fresh/deep/deeper/d.jsonl")));
}

TEST_P(NotifierTest, ReportsNothingButCreatedOrWrittenLogFiles) {
    Testing::WriteFile(At("notes.txt"), "");
    Testing::WriteFile(At("p/gone.jsonl"), "{}\n");
    Testing::WriteFile(At("p/named.jsonl"), "{}\n");
    Testing::WriteFile(At("p/kept.jsonl"), "{}\n");
    Start();

    Append(At("notes.txt"), "x");
    // Near misses of *.jsonl: the match is case-sensitive, covers the whole name and needs the
    // dot.
    for (const char* name : {"A.JSONL", "b.Jsonl", "c.jsonl.bak", "d.jsonlx", "e.json", "jsonl"}) {
        Testing::WriteFile(At(std::string("p/") + name), "{}\n");
    }
    fs::remove(At("p/gone.jsonl"));
    // A rename within the tree neither creates nor writes a log file, so neither the old nor the
    // new name may be reported.
    fs::rename(At("p/named.jsonl"), At("p/renamed.jsonl"));
    fs::permissions(At("p/kept.jsonl"), fs::perms::owner_read, fs::perm_options::replace);
    // The name matches the pattern, but it belongs to a folder.
    fs::create_directory(At("folder.jsonl"));
    Settle();

    EXPECT_THAT(log_.Paths(), IsEmpty());
}

TEST_P(NotifierTest, ReportsWhatMovesIntoTheTreeAndWatchesIt) {
    Testing::WriteFile(Home() / "outside/one.jsonl", "{}\n");
    Testing::WriteFile(Home() / "outside/proj/two.jsonl", "{}\n");
    Start();

    // A rename writes nothing to the file, so the report has to come from its arrival in the tree.
    // For the folder below, the file already inside it must be found as well.
    fs::rename(Home() / "outside/one.jsonl", At("one.jsonl"));
    fs::rename(Home() / "outside/proj", At("proj"));
    ASSERT_TRUE(log_.WaitFor(Reported("one.jsonl")));
    ASSERT_TRUE(log_.WaitFor(Reported("proj/two.jsonl")));

    Settle();
    log_.Clear();
    Append(At("proj/two.jsonl"), "{}\n");
    EXPECT_TRUE(log_.WaitFor(Reported("proj/two.jsonl")));
}

TEST_P(NotifierTest, FollowsFoldersRenamedInsideAndForgetsFoldersMovedOut) {
    Testing::WriteFile(At("before/a.jsonl"), "{}\n");
    Testing::WriteFile(At("leaving/b.jsonl"), "{}\n");
    Start();

    fs::rename(At("before"), At("after"));
    fs::rename(At("leaving"), Home() / "away");
    // Both renames must have been noticed before the appends, otherwise the writes could be
    // attributed to the old folder names.
    Settle();
    Append(At("after/a.jsonl"), "{}\n");
    Append(Home() / "away/b.jsonl", "{}\n");
    Settle();

    // Exactly one path may remain. before/a.jsonl would mean the renamed folder kept its old name,
    // and leaving/b.jsonl that the folder moved out is still followed.
    EXPECT_THAT(log_.Paths(), ElementsAre(Reported("after/a.jsonl")));
}

TEST_P(NotifierTest, StartFailsNamingAFolderThatCannotBeWatched) {
    // Start reads root_ when it creates the notifier, so changing it here is enough to point it at
    // a folder that does not exist.
    root_ = (Home() / "missing").string();
    try {
        Start();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_THAT(error.what(), ::testing::HasSubstr(root_ + ": cannot watch"));
    }
}

TEST_P(NotifierTest, ReportsNothingAfterStop) {
    Testing::WriteFile(At("a.jsonl"), "{}\n");
    auto unstarted = GetParam().create(root_, [this](const std::string& path) { log_.Add(path); });
    // Stop must also return on a notifier that was never started, and a second time on one already
    // stopped, as below.
    unstarted->Stop();
    Start();
    notifier_->Stop();
    notifier_->Stop();

    Append(At("a.jsonl"), "{}\n");
    Testing::WriteFile(At("b.jsonl"), "");
    // A stopped notifier reports no marks, so Settle cannot be used and a fixed wait takes its
    // place. It is ten times the 20ms given to the polling notifier.
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(log_.Paths(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotifierTest,
                         ::testing::Values(NotifierKind{"Inotify", MakeInotify}, NotifierKind{"Polling", MakePolling}),
                         [](const ::testing::TestParamInfo<NotifierKind>& info) { return info.param.name; });

// The inotify notifier where events are lost: its queue overflows, a limit is reached, or the
// wait for events fails. Limits are never changed on the machine; injected system calls stand in.
class InotifyNotifierLossTest : public WatchedFolderTest {
protected:
    void TearDown() override {
        // Lets go of a handler still held in its first report, so that Stop does not have to sit
        // out the rest of its ten seconds. The promise must be unfulfilled at this point, since a
        // second set_value throws.
        release_.set_value();
        if (notifier_) notifier_->Stop();
        TempHomeTest::TearDown();
    }

    void Start(InotifyCalls calls = {}) {
        notifier_ = CreateInotifyNotifier(
            root_, "*.jsonl",
            [this](const std::string& path) {
                // With holdFirst_ set, exchange returns false just once, so the first report
                // blocks and later ones pass. The time limit keeps a failed test from hanging.
                if (holdFirst_ && !held_.exchange(true)) released_.wait_for(10s);
                reports_.Add(path);
            },
            [this](const std::string& what) { losses_.Add(what); }, std::move(calls));
        notifier_->Start();
    }

    // After a loss nothing more is reported, and the loss was told once.
    void ExpectNothingAfterTheLoss() {
        // Reports from before the loss are legitimate and are dropped. Then both a write to an
        // existing file and a new file must go unreported.
        reports_.Clear();
        Append(At("old.jsonl"), "{}\n");
        Testing::WriteFile(At("after.jsonl"), "");
        std::this_thread::sleep_for(300ms);
        EXPECT_THAT(reports_.Paths(), IsEmpty());
        EXPECT_EQ(losses_.All().size(), 1u);
    }

    ReportLog reports_;
    ReportLog losses_;
    std::unique_ptr<FileChangeNotifier> notifier_;
    // A plain bool read on the notifier's thread, so set it before Start; held_ is atomic because
    // the test polls it while that thread runs.
    bool holdFirst_ = false;
    std::atomic<bool> held_ = false;
    std::promise<void> release_;
    // Initialised from release_, so it must stay declared after it.
    std::shared_future<void> released_ = release_.get_future().share();
};

TEST_F(InotifyNotifierLossTest, AQueueOverflowIsToldOnceAndEndsTheReports) {
    const int queueSize = std::stoi(Testing::ReadFile("/proc/sys/fs/inotify/max_queued_events"));
    if (queueSize > 200'000) GTEST_SKIP() << "the kernel's event queue is too large to fill here";
    Testing::WriteFile(At("old.jsonl"), "{}\n");
    // Made before the start, so that the folder is already watched when the flood of files begins.
    fs::create_directory(At("many"));
    holdFirst_ = true;
    Start();
    // The notifier's thread stays in the first report while the kernel's queue fills past its size.
    Testing::WriteFile(At("first.jsonl"), "");
    while (!held_) std::this_thread::sleep_for(1ms);
    // The loop makes one file more than the queue holds, and each brings at least one event under
    // its own name, so the kernel cannot merge them. With a size of 16384 that is 16385 files.
    for (int i = 0; i <= queueSize; ++i) Testing::WriteFile(At("many/" + std::to_string(i) + ".jsonl"), "");
    release_.set_value();
    // TearDown fulfils the promise again, which would throw on the used one, so a fresh one
    // replaces it.
    release_ = {};

    ASSERT_TRUE(losses_.WaitFor(root_ + ": the inotify event queue overflowed, so changes were lost (its size is "
                                        "fs.inotify.max_queued_events)"))
        << ::testing::PrintToString(losses_.All());
    ExpectNothingAfterTheLoss();
}

TEST_F(InotifyNotifierLossTest, AReachedLimitFailsTheStartNamingTheSettingToRaise) {
    struct Case {
        Testing::InotifyFault fault;
        std::string message;
    };
    // Supplies the subfolder p: the injected watch limit spares the top folder, so the start fails
    // on root_/p and its message names that path.
    Testing::WriteFile(At("p/old.jsonl"), "{}\n");
    const std::vector<Case> cases = {
        {Testing::InotifyFault::InstanceLimit,
         root_ + ": cannot watch with inotify: the limit of inotify instances is reached (raise "
                 "fs.inotify.max_user_instances)"},
        {Testing::InotifyFault::WatchLimit,
         root_ + "/p: cannot watch with inotify: the watch limit is reached (raise fs.inotify.max_user_watches)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The flag is true from the beginning, so the fault strikes during Start itself.
            Start(Testing::FaultyInotifyCalls(c.fault, root_, std::make_shared<std::atomic<bool>>(true)));
            ADD_FAILURE() << "no error";
        } catch (const WatchLimitError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        notifier_.reset();
    }
    // A failed start is told by the exception alone, not through the loss handler as well.
    EXPECT_THAT(losses_.All(), IsEmpty());
}

TEST_F(InotifyNotifierLossTest, ALossWhileWatchingIsToldOnceAndEndsTheReports) {
    struct Case {
        Testing::InotifyFault fault;
        std::string loss;
    };
    const std::vector<Case> cases = {
        {Testing::InotifyFault::WatchLimit,
         root_ + "/new: cannot watch with inotify: the watch limit is reached (raise fs.inotify.max_user_watches)"},
        {Testing::InotifyFault::WaitError, root_ + ": cannot wait for inotify events: Cannot allocate memory"},
        {Testing::InotifyFault::ReadError, root_ + ": cannot read inotify events: Input/output error"},
        {Testing::InotifyFault::Overflow,
         root_ + ": the inotify event queue overflowed, so changes were lost (its size is "
                 "fs.inotify.max_queued_events)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loss);
        // Each round needs a fresh tree: if new were left from the round before, create_directory
        // would change nothing and wake nobody.
        fs::remove_all(root_);
        Testing::WriteFile(At("old.jsonl"), "{}\n");
        // ExpectNothingAfterTheLoss counts exactly one loss, so those of earlier rounds must go.
        losses_.Clear();
        // The injected calls share this flag. It stays false through Start, so the notifier gets
        // going on the real system calls and fails only afterwards.
        const auto failing = std::make_shared<std::atomic<bool>>(false);
        Start(Testing::FaultyInotifyCalls(c.fault, root_, failing));
        *failing = true;
        // A new folder wakes the notifier and needs a watch of its own.
        fs::create_directory(At("new"));
        ASSERT_TRUE(losses_.WaitFor(c.loss)) << ::testing::PrintToString(losses_.All());
        ExpectNothingAfterTheLoss();
        // Ends this round's notifier before the next one removes the tree.
        notifier_->Stop();
    }
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
