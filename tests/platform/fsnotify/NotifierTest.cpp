// Both notifiers against one contract, on real folders.

#include "platform/fsnotify/FileChangeNotifier.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

class ReportLog {
public:
    void Add(const std::string& path) {
        std::lock_guard guard(mutex_);
        paths_.push_back(path);
        added_.notify_all();
    }

    bool WaitFor(const std::string& path) {
        std::unique_lock guard(mutex_);
        return added_.wait_for(guard, 10s, [&] { return std::ranges::find(paths_, path) != paths_.end(); });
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
    return CreateInotifyNotifier(std::move(folder), "*.jsonl", std::move(onChange), [](const std::string&) {});
}

std::unique_ptr<FileChangeNotifier> MakePolling(std::string folder, FileChangeHandler onChange) {
    return CreatePollingNotifier(std::move(folder), "*.jsonl", std::move(onChange), 20ms);
}

void Append(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

class NotifierTest : public Testing::TempHomeTest, public ::testing::WithParamInterface<NotifierKind> {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        root_ = (Home() / "projects").string();
        fs::create_directories(root_);
    }

    void TearDown() override {
        if (notifier_) notifier_->Stop();
        TempHomeTest::TearDown();
    }

    void Start() {
        notifier_ = GetParam().create(root_, [this](const std::string& path) { log_.Add(path); });
        notifier_->Start();
    }

    fs::path At(const std::string& relative) const { return fs::path(root_) / relative; }
    std::string Reported(const std::string& relative) const { return root_ + "/" + relative; }

    // Returns once everything done before it has been seen: a mark file is reported after the
    // events before it, and a second mark after a full listing of the tree by the polling notifier.
    void Settle() {
        for (int i = 0; i < 2; ++i) {
            const std::string mark = std::string(SettleMark) + std::to_string(settles_++) + ".jsonl";
            Testing::WriteFile(At(mark), "");
            ASSERT_TRUE(log_.WaitFor(Reported(mark))) << mark;
        }
    }

    std::string root_;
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
    for (const char* name : {"A.JSONL", "b.Jsonl", "c.jsonl.bak", "d.jsonlx", "e.json", "jsonl"}) {
        Testing::WriteFile(At(std::string("p/") + name), "{}\n");
    }
    fs::remove(At("p/gone.jsonl"));
    fs::rename(At("p/named.jsonl"), At("p/renamed.jsonl"));
    fs::permissions(At("p/kept.jsonl"), fs::perms::owner_read, fs::perm_options::replace);
    fs::create_directory(At("folder.jsonl"));
    Settle();

    EXPECT_THAT(log_.Paths(), IsEmpty());
}

TEST_P(NotifierTest, ReportsWhatMovesIntoTheTreeAndWatchesIt) {
    Testing::WriteFile(Home() / "outside/one.jsonl", "{}\n");
    Testing::WriteFile(Home() / "outside/proj/two.jsonl", "{}\n");
    Start();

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
    Settle();
    Append(At("after/a.jsonl"), "{}\n");
    Append(Home() / "away/b.jsonl", "{}\n");
    Settle();

    EXPECT_THAT(log_.Paths(), ElementsAre(Reported("after/a.jsonl")));
}

TEST_P(NotifierTest, StartFailsNamingAFolderThatCannotBeWatched) {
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
    unstarted->Stop();
    Start();
    notifier_->Stop();
    notifier_->Stop();

    Append(At("a.jsonl"), "{}\n");
    Testing::WriteFile(At("b.jsonl"), "");
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(log_.Paths(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotifierTest,
                         ::testing::Values(NotifierKind{"Inotify", MakeInotify}, NotifierKind{"Polling", MakePolling}),
                         [](const ::testing::TestParamInfo<NotifierKind>& info) { return info.param.name; });

}  // namespace
}  // namespace ZentuTelemetry::Platform
