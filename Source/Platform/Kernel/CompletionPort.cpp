/*
 * Queues completion packets in order and limits how many threads work on them at once. A thread
 * that takes a packet counts as running on that port until it asks for another; its thread record
 * remembers the port, and BlockingScope lends the slot out while the thread blocks. The queue, the
 * running count and the closed flag share one lock. The exported functions at the end turn handles
 * into objects and results into last-error codes.
 */
#include "Platform/Kernel/CompletionPort.h"

#include <chrono>
#include <thread>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Detail/CompletionAssociations.h"
#include "Platform/Kernel/Detail/ThreadRecord.h"

namespace platform {
namespace {

DWORD DefaultConcurrency()
{
    // The library may return 0 when it cannot tell; a limit of 0 would let no packet through.
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

}  // namespace

CompletionPort::CompletionPort(DWORD concurrency) : concurrency_(concurrency == 0 ? DefaultConcurrency() : concurrency) {}

bool CompletionPort::Post(const Packet& packet)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return false;
        packets_.push_back(packet);
    }
    // The woken thread tests the limit again. If all slots are taken the packet stays queued, and
    // a later Leave wakes a waiter for it.
    arrived_.notify_one();
    return true;
}

DWORD CompletionPort::Dequeue(Packet* packet, DWORD milliseconds)
{
    // Asking again ends the run of the previous packet, whichever port it came from.
    std::shared_ptr<CompletionPort>* active = ThreadRecord::ActivePort();
    // This has to come before the lock: Leave takes the same lock when the port is this one. It
    // also frees the caller's own slot; with a limit of 1 the thread would otherwise wait for
    // itself.
    if (active != nullptr && *active) {
        (*active)->Leave();
        active->reset();
    }
    std::unique_lock<std::mutex> lock(lock_);
    // With a limit of 2 and two threads running, a third waits even though packets are queued.
    const auto ready = [this] { return closed_ || (!packets_.empty() && running_ < concurrency_); };
    // INFINITE is a number like any other to wait_for, so it needs a wait of its own.
    if (milliseconds == INFINITE) {
        arrived_.wait(lock, ready);
    } else if (!arrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (closed_) return ERROR_ABANDONED_WAIT_0;
    *packet = packets_.front();
    packets_.pop_front();
    // A thread without a record is not counted, as nothing could give its slot back. The stored
    // reference keeps the port alive while the thread works, and requires that a shared_ptr owns
    // the port.
    if (active != nullptr) {
        ++running_;
        *active = shared_from_this();
    }
    return ERROR_SUCCESS;
}

void CompletionPort::Leave()
{
    bool waiting;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The test keeps the unsigned-style count from wrapping below zero.
        if (running_ > 0) --running_;
        waiting = !packets_.empty();
    }
    if (waiting) arrived_.notify_one();
}

void CompletionPort::Rejoin()
{
    // The slot is taken back without waiting, so the count may pass the limit. With a limit of 1,
    // A blocks, B takes a packet and A returns: 2 are running, and no packet leaves until both
    // have left.
    std::lock_guard<std::mutex> guard(lock_);
    ++running_;
}

BlockingScope::BlockingScope() : port_(nullptr)
{
    std::shared_ptr<CompletionPort>* active = ThreadRecord::ActivePort();
    // Without an active port the pointer stays null and the destructor does nothing.
    if (active == nullptr || !*active) return;
    port_ = active->get();
    port_->Leave();
}

BlockingScope::~BlockingScope()
{
    // The thread's active port cannot change while it blocks, so the
    // reference in its record still holds the port.
    if (port_ != nullptr) port_->Rejoin();
}

void CompletionPort::OnLastHandleClosed()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Undelivered packets are dropped, and all waiters must wake to return
        // ERROR_ABANDONED_WAIT_0; later posts are refused.
        closed_ = true;
        packets_.clear();
    }
    arrived_.notify_all();
}

bool CompletionPortFor(HANDLE handle, std::shared_ptr<CompletionPort>* port, ULONG_PTR* key)
{
    const auto object = LookupHandle(handle);
    return object && CompletionPortFor(object, port, key);
}

bool CompletionPortFor(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort>* port, ULONG_PTR* key)
{
    return CompletionAssociations::Instance().Find(object, port, key);
}

}  // namespace platform

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey, DWORD concurrentThreads)
{
    using platform::CompletionPort;
    // Without a file the call only creates a port, and the completion key goes unused.
    if (fileHandle == INVALID_HANDLE_VALUE) {
        if (existingPort != nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HANDLE handle = platform::InsertHandle(std::make_shared<CompletionPort>(concurrentThreads));
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    const auto object = platform::LookupHandle(fileHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A port cannot itself be the source of completions.
    if (std::dynamic_pointer_cast<CompletionPort>(object)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<CompletionPort> port;
    if (existingPort != nullptr) {
        port = platform::LookupHandleAs<CompletionPort>(existingPort);
        if (!port) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else {
        port = std::make_shared<CompletionPort>(concurrentThreads);
    }
    // Fails when the object already has a port; its first port and key stay in force. A new port
    // gets its handle only afterwards, so this failure leaves no handle behind.
    if (!platform::CompletionAssociations::Instance().Associate(object, port, completionKey)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return existingPort != nullptr ? existingPort : platform::InsertHandle(std::move(port));
}

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey, LPOVERLAPPED overlapped)
{
    const auto object = platform::LookupHandleAs<platform::CompletionPort>(port);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    platform::CompletionPort::Packet packet;
    packet.bytes = bytesTransferred;
    packet.key = completionKey;
    packet.overlapped = overlapped;
    // The port can close between the lookup and the post, which the caller sees as an invalid
    // handle.
    if (!object->Post(packet)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds)
{
    if (bytesTransferred == nullptr || completionKey == nullptr || overlapped == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *overlapped = nullptr;
    const auto object = platform::LookupHandleAs<platform::CompletionPort>(port);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    platform::CompletionPort::Packet packet;
    const DWORD result = object->Dequeue(&packet, milliseconds);
    // Covers timeout and closing. The overlapped pointer is still null here, while byte count and
    // key keep the caller's values.
    if (result != ERROR_SUCCESS) return Fail(result);
    *bytesTransferred = packet.bytes;
    *completionKey = packet.key;
    *overlapped = packet.overlapped;
    // The results are stored first, so a failed operation returns FALSE together with its own
    // overlapped pointer, which tells it from a call that took no packet.
    if (packet.error != ERROR_SUCCESS) return Fail(packet.error);
    return TRUE;
}
