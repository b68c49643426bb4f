/*
 * Checks that the pool hands results and exceptions back through futures, runs tasks on the
 * caller's thread when it has none of its own, and finishes queued tasks before it ends.
 */
#include "platform/ThreadPool.hpp"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ZentuTelemetry::Platform {
namespace {

TEST(ThreadPoolTest, EachFutureGivesItsOwnTasksResultOrExceptionFromAPoolThread) {
    ThreadPool pool(3);
    std::vector<std::future<std::thread::id>> results;
    for (int i = 0; i < 200; ++i) {
        results.push_back(pool.Enqueue([i] {
            if (i == 57) throw std::runtime_error("task 57");
            return std::this_thread::get_id();
        }));
    }
    for (int i = 0; i < 200; ++i) {
        if (i == 57) {
            // The exception thrown in the pool's thread is kept in the future and thrown again by
            // get.
            EXPECT_THROW(results[i].get(), std::runtime_error);
        } else {
            EXPECT_NE(results[i].get(), std::this_thread::get_id()) << i;
        }
    }
}

TEST(ThreadPoolTest, APoolWithoutThreadsRunsEachTaskBeforeEnqueueReturns) {
    ThreadPool pool(0);
    std::future<std::thread::id> result = pool.Enqueue([] { return std::this_thread::get_id(); });
    // A wait of zero seconds only asks for the state, so a task still pending fails here instead
    // of blocking in get.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::this_thread::get_id());
}

TEST(ThreadPoolTest, EndingThePoolRunsTheTasksStillQueued) {
    std::atomic<int> ran = 0;
    std::promise<void> release;
    {
        ThreadPool pool(1);
        // Holds the only thread, so that the rest are still queued when the pool ends.
        pool.Enqueue([gate = release.get_future()] { gate.wait(); });
        for (int i = 0; i < 50; ++i) pool.Enqueue([&ran] { ++ran; });
        // Must come before the block ends: the pool's end waits for the held task, which waits for
        // this.
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace ZentuTelemetry::Platform
