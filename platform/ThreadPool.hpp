#pragma once
// A fixed set of threads that run tasks in the order they were given, each task's result or
// exception handed back through a future.

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace ZentuTelemetry::Platform {

class ThreadPool {
public:
    /// Starts up to threads threads: fewer, maybe none, when the system makes no more. A pool
    /// without a thread runs each task on the thread that enqueues it, before Enqueue returns.
    explicit ThreadPool(unsigned threads);
    /// Runs the tasks still queued, then joins the threads.
    ~ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues task after the ones queued before; any thread may call it.
    template <typename Task>
    std::future<std::invoke_result_t<Task&>> Enqueue(Task task) {
        std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
        auto result = packaged.get_future();
        if (threads_.empty()) packaged();
        else Push(std::packaged_task<void()>(std::move(packaged)));
        return result;
    }

private:
    void Push(std::packaged_task<void()> task);
    void Work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<std::packaged_task<void()>> tasks_;
    // Last, so that the threads stop and are joined while what they use still exists.
    std::vector<std::jthread> threads_;
};

}  // namespace ZentuTelemetry::Platform
