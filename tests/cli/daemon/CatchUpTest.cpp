// The catch-up's own order and bounds, with passes made up by the test in place of log files.

#include "cli/daemon/CatchUp.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/queue/SyncQueue.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Cli::Daemon {
namespace {

namespace fs = std::filesystem;

std::string FileName(int index) { return "/logs/" + std::to_string(index) + ".jsonl"; }

// Each file's pass comes to one batch of its number's input tokens, its offset moved on by one.
// Every so often a pass takes longer, so that the ones after it are done first.
FilePass NumberedPass(const std::string& filePath, std::int64_t offset) {
    const int index = std::stoi(fs::path(filePath).stem().string());
    if (index % 61 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Models::SyncBatch batch{"claude-code", index, 0, 0, 0, "2026-12-20T10:00:00.0000000Z",
                            "2026-12-20T10:00:00.0000000Z", std::nullopt};
    return FilePass{filePath, Core::Queue::OffsetAndBatch{filePath, offset + 1, batch}, std::nullopt};
}

// Threads of this process, where the system shows them.
std::ptrdiff_t ThreadCount() {
    const fs::path tasks = "/proc/self/task";
    if (!fs::exists(tasks)) return -1;
    return std::distance(fs::directory_iterator(tasks), fs::directory_iterator());
}

class CatchUpTest : public Testing::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        queue_.emplace((Home() / "queue.db").string());
    }

    // The queued batches' input tokens, in the order they were stored.
    std::vector<std::int64_t> StoredNumbers() {
        std::vector<std::int64_t> numbers;
        for (const auto& queued : queue_->Dequeue(1'000'000)) numbers.push_back(queued.Batch.InputTokens);
        return numbers;
    }

    static std::vector<std::int64_t> Numbers(int count) {
        std::vector<std::int64_t> numbers;
        for (int i = 0; i < count; ++i) numbers.push_back(i);
        return numbers;
    }

    std::optional<Core::Queue::SyncQueue> queue_;
};

TEST_F(CatchUpTest, StoresEveryPassInTheOrderGivenAndEndsItsThreadsInFinish) {
    // More files than are kept in flight, so that the window fills and groups are stored meanwhile.
    constexpr int Files = 1300;
    queue_->SetOffset(FileName(7), 40);
    // A sanitizer's runtime starts a thread of its own with the first thread made: made here first.
    std::jthread([] {}).join();
    const std::ptrdiff_t threadsBefore = ThreadCount();
    CatchUp passes(NumberedPass, *queue_);
    for (int i = 0; i < Files; ++i) passes.Add(FileName(i));
    passes.Finish();
    EXPECT_EQ(ThreadCount(), threadsBefore);

    EXPECT_EQ(StoredNumbers(), Numbers(Files));
    // Each pass started from its file's stored offset.
    EXPECT_EQ(queue_->GetOffset(FileName(7)), 41);
    EXPECT_EQ(queue_->GetOffset(FileName(8)), 1);
}

TEST_F(CatchUpTest, WhatWasAddedIsStoredWhenTheListingFailsBeforeFinish) {
    constexpr int Files = 700;
    const auto listing = [this] {
        CatchUp passes(NumberedPass, *queue_);
        for (int i = 0; i < Files; ++i) passes.Add(FileName(i));
        throw std::runtime_error("a folder could not be listed");
    };
    EXPECT_THROW(listing(), std::runtime_error);
    EXPECT_EQ(StoredNumbers(), Numbers(Files));
}

TEST_F(CatchUpTest, APassThatThrowsStoresNothingAndCostsTheOthersNothing) {
    CatchUp passes(
        [](const std::string& filePath, std::int64_t offset) {
            if (filePath == FileName(3)) throw 3;
            return NumberedPass(filePath, offset);
        },
        *queue_);
    for (int i = 0; i < 6; ++i) passes.Add(FileName(i));
    passes.Finish();
    EXPECT_EQ(StoredNumbers(), (std::vector<std::int64_t>{0, 1, 2, 4, 5}));
    EXPECT_EQ(queue_->GetOffset(FileName(3)), 0);
}

}  // namespace
}  // namespace ZentuTelemetry::Cli::Daemon
