// The daemon as a user runs it: what the catch-up at start has queued is never queued again when
// the watcher reports the same file, since both form its path, and so its offset's key, alike.

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/queue/SyncQueue.hpp"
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

// Batches by their sums, oldest first.
std::vector<std::vector<std::int64_t>> QueuedSums() {
    std::vector<std::vector<std::int64_t>> sums;
    for (const auto& queued : Core::Queue::SyncQueue().Dequeue(1000)) {
        const Models::SyncBatch& batch = queued.Batch;
        sums.push_back({batch.InputTokens, batch.OutputTokens, batch.CacheReadTokens, batch.CacheWriteTokens});
    }
    return sums;
}

class DaemonRunnerCatchUpThenWatchTest : public TempHomeTest {};

TEST_F(DaemonRunnerCatchUpThenWatchTest, AnAppendAfterTheCatchUpIsOneBatchOfTheAppendedTokensOnly) {
    const fs::path log = Home() / ".claude/projects/-home-dev-src-app/session.jsonl";
    WriteFile(log, UsageLine(10, 5, 100, 7, "2026-12-20T10:00:00.000Z"));
    Subprocess daemon(ZentuBinary(), {"--run-daemon"});
    ASSERT_TRUE(daemon.WaitForStderr("[zentu] daemon started", 20s)) << daemon.StderrSoFar();

    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << UsageLine(300, 200, 4000, 60, "2026-12-20T10:05:00.000Z");
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (QueuedSums().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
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

}  // namespace
}  // namespace ZentuTelemetry::Testing
