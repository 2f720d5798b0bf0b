#include "Platform/Fwx/CompletionPool.h"

#include <chrono>
#include <memory>

#include "Platform/Com/Com.h"

namespace fwx {

namespace {

// Completion keys of the port: the host's own work, and hooked files.
constexpr ULONG_PTR kWorkKey = 1;
constexpr ULONG_PTR kFileKey = 2;

// One queued piece of work; its address travels in the packet.
struct WorkPacket {
    OVERLAPPED overlapped{};  // first, so that the packet's pointer is the record's
    CompletionPool::Work work;
};

thread_local bool t_onPoolThread = false;

}  // namespace

CompletionPool::~CompletionPool() { Stop(); }

bool CompletionPool::Start(unsigned threads, FileCompletion onFile)
{
    onFile_ = std::move(onFile);
    // Concurrency of the port: as many running threads as there are threads,
    // since a filter's call may block (a rules object made across processes).
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, threads);
    if (!port_) return false;
    accepting_ = true;
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
    return true;
}

void CompletionPool::Stop()
{
    if (!port_) return;
    accepting_ = false;
    WaitIdle(30000);
    // A null work packet ends one thread.
    for (size_t i = 0; i < threads_.size(); ++i) PostQueuedCompletionStatus(port_, 0, kWorkKey, nullptr);
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    CloseHandle(port_);
    port_ = nullptr;
}

bool CompletionPool::Post(Work work)
{
    if (!accepting_ || !port_) return false;
    auto packet = std::make_unique<WorkPacket>();
    packet->work = std::move(work);
    ++outstanding_;
    if (!PostQueuedCompletionStatus(port_, 0, kWorkKey, &packet->overlapped)) {
        --outstanding_;
        return false;
    }
    packet.release();  // the serving thread takes it back
    return true;
}

bool CompletionPool::Hook(HANDLE file)
{
    return port_ && CreateIoCompletionPort(file, port_, kFileKey, 0) == port_;
}

bool CompletionPool::WaitIdle(DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(idleLock_);
    return idle_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return outstanding_ == 0; });
}

bool CompletionPool::OnPoolThread() { return t_onPoolThread; }

void CompletionPool::Serve()
{
    t_onPoolThread = true;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, INFINITE);
        if (!ok && !overlapped) {
            if (GetLastError() == ERROR_ABANDONED_WAIT_0) break;
            continue;
        }
        if (key == kFileKey) {
            onFile_(overlapped, ok, bytes, ok ? 0 : GetLastError());
            continue;
        }
        if (!overlapped) break;  // the stop packet
        std::unique_ptr<WorkPacket> packet(reinterpret_cast<WorkPacket*>(overlapped));
        packet->work();
        packet.reset();
        if (--outstanding_ == 0) {
            std::lock_guard<std::mutex> lock(idleLock_);
            idle_.notify_all();
        }
    }
    CoUninitialize();
}

}  // namespace fwx
