// What the catch-up at start has queued is never queued again when the watcher reports the same
// file, since both form its path, and so its offset's key, alike; and when the watcher loses
// events, the files it then reports again are read on from their stored offsets.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/daemon/DaemonRunner.hpp"
#include "core/parsing/LogParser.hpp"
#include "core/queue/SyncQueue.hpp"
#include "core/watching/LogWatcher.hpp"
#include "platform/fsnotify/InotifyCalls.hpp"
#include "tests/platform/fsnotify/InotifyFaults.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string UsageLine(std::int64_t input, std::int64_t output, std::int64_t cacheRead, std::int64_t cacheWrite,
                      const char* timestamp) {
    return fmt::format(
        R"({{"type":"assistant","timestamp":"{}","message":{{"role":"assistant","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})"
        "\n",
        timestamp, input, output, cacheRead, cacheWrite);
}

void Append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

// Batches by their sums, oldest first.
std::vector<std::vector<std::int64_t>> QueuedSums() {
    std::vector<std::vector<std::int64_t>> sums;
    for (const auto& queued : Core::Queue::SyncQueue().Dequeue(1000)) {
        const Models::SyncBatch& batch = queued.Batch;
        sums.push_back({batch.InputTokens, batch.OutputTokens, batch.CacheReadTokens, batch.CacheWriteTokens});
    }
    return sums;
}

void WaitForBatches(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (QueuedSums().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

class DaemonRunnerCatchUpThenWatchTest : public TempHomeTest {};

TEST_F(DaemonRunnerCatchUpThenWatchTest, AnAppendAfterTheCatchUpIsOneBatchOfTheAppendedTokensOnly) {
    const fs::path log = Home() / ".claude/projects/-home-dev-src-app/session.jsonl";
    WriteFile(log, UsageLine(10, 5, 100, 7, "2026-12-20T10:00:00.000Z"));
    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();

    Append(log, UsageLine(300, 200, 4000, 60, "2026-12-20T10:05:00.000Z"));
    WaitForBatches(2);
    // Long enough for a second report of the same file, were one to queue anything.
    std::this_thread::sleep_for(1500ms);
    daemon.Signal(SIGTERM);
    const ProcessResult result = daemon.Wait();

    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Stderr, "[zentu] backfilled 1 existing log file(s)\n[zentu] daemon started\n[zentu] daemon stopped\n");
    EXPECT_THAT(QueuedSums(), ::testing::ElementsAre(::testing::ElementsAre(10, 5, 100, 7),
                                                     ::testing::ElementsAre(300, 200, 4000, 60)));
    EXPECT_EQ(Core::Queue::SyncQueue().GetOffset(log.string()), static_cast<std::int64_t>(fs::file_size(log)));
}

// The daemon's passes behind a watcher whose events are lost to an overflow of the kernel's queue:
// what was written meanwhile is queued once, and so is what is written after.
TEST_F(DaemonRunnerCatchUpThenWatchTest, WhatAnOverflowLostIsQueuedOnceAndWatchingGoesOn) {
    const std::string& projects = Core::Watching::LogWatcher::ProjectsDir();
    const fs::path a = fs::path(projects) / "-home-dev-src-app/a.jsonl";
    const fs::path b = fs::path(projects) / "-home-dev-src-lib/b.jsonl";
    WriteFile(a, UsageLine(1, 2, 3, 4, "2026-12-20T10:00:00.000Z"));
    const Core::Parsing::LogParser parser;
    Core::Queue::SyncQueue queue;
    const std::optional<std::string> agent = "claude-code";
    const auto pass = [&](const std::string& path) { Cli::Daemon::DaemonRunner::ProcessFile(path, agent, parser, queue); };
    pass(a.string());  // the catch-up

    const auto failing = std::make_shared<std::atomic<bool>>(false);
    Core::Watching::LogWatcher watcher([failing](const std::string& folder, Platform::FileChangeHandler onChange,
                                                 Platform::WatchLostHandler onLost) {
        return Platform::CreateInotifyNotifier(folder, Core::Watching::LogWatcher::FilePattern, std::move(onChange),
                                               std::move(onLost),
                                               FaultyInotifyCalls(InotifyFault::Overflow, folder, failing));
    });
    ::testing::internal::CaptureStderr();
    watcher.Start(pass);
    // The next read of events meets an overflow, so these changes reach the watcher only through
    // what it does after the loss.
    *failing = true;
    Append(a, UsageLine(10, 20, 30, 40, "2026-12-20T10:01:00.000Z"));
    WriteFile(b, UsageLine(100, 200, 300, 400, "2026-12-20T10:02:00.000Z"));
    WaitForBatches(3);
    Append(b, UsageLine(1000, 2000, 3000, 4000, "2026-12-20T10:03:00.000Z"));
    WaitForBatches(4);
    // Long enough for any further report of the two files, were one to queue anything.
    std::this_thread::sleep_for(1500ms);
    watcher.Dispose();

    EXPECT_THAT(QueuedSums(), ::testing::UnorderedElementsAre(
                                  ::testing::ElementsAre(1, 2, 3, 4), ::testing::ElementsAre(10, 20, 30, 40),
                                  ::testing::ElementsAre(100, 200, 300, 400), ::testing::ElementsAre(1000, 2000, 3000, 4000)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[zentu] " + projects +
                  ": the inotify event queue overflowed, so changes were lost (its size is "
                  "fs.inotify.max_queued_events); watching the tree afresh, every log file read on from its stored "
                  "offset\n");
}

}  // namespace
}  // namespace ZentuTelemetry::Testing
