// The host's completion port and the pool of threads that serve it. Every call
// into a filter runs here: completions of socket operations, completions of
// writes to files hooked to the port, and the host's own steps that call a
// filter (a new connection, the sockets, the detach). Nothing is ever
// delivered from inside the call that started it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Windows.h"

namespace fwx {

class CompletionPool {
public:
    using Work = std::function<void()>;
    // Completion of an overlapped operation on a hooked file: the packet's
    // overlapped record, its success, byte count and Win32 error.
    using FileCompletion = std::function<void(OVERLAPPED*, BOOL, DWORD, DWORD)>;

    CompletionPool() = default;
    ~CompletionPool();
    CompletionPool(const CompletionPool&) = delete;
    CompletionPool& operator=(const CompletionPool&) = delete;

    bool Start(unsigned threads, FileCompletion onFile);
    // Runs what was posted, then ends the threads.
    void Stop();

    // Queues work for a pool thread; false once the pool is stopping.
    bool Post(Work work);
    // Associates a file with the port, its completions going to onFile.
    bool Hook(HANDLE file);
    // Waits until no posted work is queued or running (bounded).
    bool WaitIdle(DWORD milliseconds);

    // The pool thread's marker, so that code can tell it runs on one.
    static bool OnPoolThread();

private:
    void Serve();

    HANDLE port_ = nullptr;
    std::vector<std::thread> threads_;
    FileCompletion onFile_;
    std::atomic<long> outstanding_{0};
    std::atomic<bool> accepting_{false};
    std::mutex idleLock_;
    std::condition_variable idle_;
};

}  // namespace fwx
