/*
 * Queues tasks under one mutex and lets detached threads take them in order. Both ways of
 * submitting meet in add, which compares the idle count with the queue length; run keeps that
 * count right around each task.
 */
#include "Platform/Remote/ThreadPool.h"

#include <chrono>
#include <thread>

#include "Platform/Com/ComApi.h"

namespace platform::remote {

ThreadPool& ThreadPool::Instance()
{
    // Never destroyed: calls may still arrive while the process ends.
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

void ThreadPool::submit(std::function<void()> task) { add(std::move(task), false); }

void ThreadPool::submitReader(std::function<void()> task) { add(std::move(task), true); }

void ThreadPool::add(std::function<void()> task, bool unbounded)
{
    bool spawn = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        tasks_.push_back(std::move(task));
        // The whole queue counts, not just the new task: with one idle thread and two queued tasks
        // a second thread starts, because the idle one can take only one of them.
        if (idle_ < static_cast<int>(tasks_.size()) && (unbounded || threads_ < kMaxThreads)) {
            ++threads_;
            ++idle_;  // counted idle until it takes its first task
            spawn = true;
        }
    }
    if (spawn) {
        std::thread([this] { run(); }).detach();
    } else {
        wake_.notify_one();
    }
}

void ThreadPool::run()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (!wake_.wait_for(guard, std::chrono::seconds(kIdleSeconds), [this] { return !tasks_.empty(); })) {
            --threads_;
            --idle_;
            guard.unlock();
            CoUninitialize();
            return;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        --idle_;
        guard.unlock();
        task();
        // Destroys what the task captured while the lock is free, so a destructor that submits
        // work cannot deadlock.
        task = nullptr;
        guard.lock();
        ++idle_;
    }
}

}  // namespace platform::remote
