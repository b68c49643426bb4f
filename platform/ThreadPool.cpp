#include "platform/ThreadPool.hpp"

#include <system_error>

namespace ZentuTelemetry::Platform {

ThreadPool::ThreadPool(unsigned threads) {
    try {
        for (; threads > 0; --threads) threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
    } catch (const std::system_error&) {
        // The threads made so far serve; with none, Enqueue runs each task itself.
    }
}

void ThreadPool::Push(std::packaged_task<void()> task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void ThreadPool::Work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // Once a stop is asked for, the wait no longer blocks: the tasks left are run, then the thread ends.
    while (queued_.wait(lock, stop, [this] { return !tasks_.empty(); })) {
        std::packaged_task<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace ZentuTelemetry::Platform
