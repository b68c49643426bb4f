// Many files' offsets and batches in one transaction.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/queue/SyncQueue.hpp"
#include "platform/sqlite/SqliteError.hpp"
#include "tests/support/TempHome.hpp"

namespace ZentuTelemetry::Core::Queue {
namespace {

// The input count marks a batch when rows are read back, and nullopt as agent makes a row that the
// table refuses.
Models::SyncBatch Batch(std::int64_t input, std::optional<std::string> agent = "claude-code") {
    return Models::SyncBatch{.Agent = std::move(agent),
                             .InputTokens = input,
                             .OutputTokens = 2,
                             .CacheReadTokens = 3,
                             .CacheWriteTokens = 4,
                             .PeriodStart = "2025-01-02T03:04:05.0000000Z",
                             .PeriodEnd = "2025-01-02T03:09:00.0000000Z",
                             .RepoName = "app"};
}

// Reading leaves the rows queued, so a second call in the same test sees them again. Rows past the
// first 100 due would be cut off.
std::vector<std::int64_t> QueuedInputs(SyncQueue& queue) {
    std::vector<std::int64_t> inputs;
    for (const auto& queued : queue.Dequeue(100)) inputs.push_back(queued.Batch.InputTokens);
    return inputs;
}

using SyncQueueGroupTest = Testing::TempHomeTest;

TEST_F(SyncQueueGroupTest, StoresEachOffsetWithItsBatchInTheGroupsOrder) {
    SyncQueue queue;
    // With an offset already stored for b, the group has to replace a row here and not just insert
    // new ones.
    queue.SetOffset("/logs/b.jsonl", 5);
    // The paths are deliberately not in alphabetical order: storing by path would queue the inputs
    // as 1, 3, 4 instead of 3, 1, 4.
    const std::vector<OffsetAndBatch> group{
        {"/logs/c.jsonl", 30, Batch(3)},
        {"/logs/a.jsonl", 10, Batch(1)},
        // An overflowing pass: its offset alone.
        {"/logs/b.jsonl", 20, std::nullopt},
        {"/logs/d.jsonl", 40, Batch(4)},
    };
    queue.StoreGroup(group);
    EXPECT_EQ(QueuedInputs(queue), (std::vector<std::int64_t>{3, 1, 4}));
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 10);
    EXPECT_EQ(queue.GetOffset("/logs/b.jsonl"), 20);
    EXPECT_EQ(queue.GetOffset("/logs/c.jsonl"), 30);
    EXPECT_EQ(queue.GetOffset("/logs/d.jsonl"), 40);

    // An empty group is accepted and leaves the queued rows alone.
    queue.StoreGroup({});
    EXPECT_EQ(QueuedInputs(queue).size(), 3u);
}

TEST_F(SyncQueueGroupTest, OneRefusedRowStoresNothingOfTheGroup) {
    SyncQueue queue;
    // This is the value a rollback has to bring back. The other two paths get no row, which reads
    // as 0.
    queue.SetOffset("/logs/a.jsonl", 1);
    // A batch without Agent breaks the table's NOT NULL.
    const std::vector<OffsetAndBatch> group{
        {"/logs/a.jsonl", 10, Batch(1)},
        {"/logs/b.jsonl", 20, Batch(2, std::nullopt)},
        {"/logs/c.jsonl", 30, Batch(3)},
    };
    EXPECT_THROW(queue.StoreGroup(group), Platform::Sqlite::SqliteError);
    // The good batches stand on both sides of the refused one, so an insert made before the
    // failure has to be undone as well.
    EXPECT_TRUE(QueuedInputs(queue).empty());
    EXPECT_EQ(queue.GetOffset("/logs/a.jsonl"), 1);
    EXPECT_EQ(queue.GetOffset("/logs/b.jsonl"), 0);
    EXPECT_EQ(queue.GetOffset("/logs/c.jsonl"), 0);

    // The queue is usable afterwards: no transaction was left open.
    queue.StoreGroup(std::vector<OffsetAndBatch>{group[0], group[2]});
    EXPECT_EQ(QueuedInputs(queue), (std::vector<std::int64_t>{1, 3}));
}

}  // namespace
}  // namespace ZentuTelemetry::Core::Queue
