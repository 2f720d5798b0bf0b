// I/O completion ports: first-in first-out queues of completion packets that
// any number of threads wait on. A handle associated with a port (by
// CreateIoCompletionPort) has its completions posted there with its key; the
// concerns that complete I/O (files, sockets) find the port through
// platform::CompletionPortFor.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "Platform/Base/Handles.h"
#include "Platform/Base/Types.h"

#ifndef ERROR_ABANDONED_WAIT_0
#define ERROR_ABANDONED_WAIT_0 735u
#endif

struct OVERLAPPED {
    ULONG_PTR Internal;      // the operation's status
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        LPVOID Pointer;
    };
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;
typedef ULONG_PTR* PULONG_PTR;

// With INVALID_HANDLE_VALUE and no port: a new port. With a handle and no
// port: a new port with the handle associated. With a handle and a port: the
// handle is associated with that port, which is returned. A handle can be
// associated once (ERROR_INVALID_PARAMETER after that). The concurrency value
// (0: the number of processors) limits how many threads that took a packet
// from the port run at once: a thread counts as running from its packet until
// it asks the port again, ends, or blocks in a wait of this layer.
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey, DWORD concurrentThreads);
BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytesTransferred, ULONG_PTR completionKey, LPOVERLAPPED overlapped);
// TRUE with the oldest packet. FALSE with a null *overlapped and WAIT_TIMEOUT
// when none came in time, or ERROR_ABANDONED_WAIT_0 when the port was closed
// during the wait. FALSE with the packet's overlapped and its error for a
// completion of a failed operation.
BOOL GetQueuedCompletionStatus(HANDLE port, LPDWORD bytesTransferred, PULONG_PTR completionKey,
                               LPOVERLAPPED* overlapped, DWORD milliseconds);

namespace platform {

class CompletionPort : public KernelObject, public std::enable_shared_from_this<CompletionPort> {
public:
    struct Packet {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        DWORD error = 0;  // the operation's Win32 error, 0 for success
    };

    // False when the port has been closed: the packet is dropped.
    bool Post(const Packet& packet);
    // ERROR_SUCCESS with the oldest packet, WAIT_TIMEOUT, or
    // ERROR_ABANDONED_WAIT_0 once the port is closed.
    DWORD Dequeue(Packet* packet, DWORD milliseconds);
    explicit CompletionPort(DWORD concurrency);
    // The last handle closed: every waiter returns, later packets are dropped.
    void OnLastHandleClosed() override;

    // One of the port's running threads stops running (it blocks, asks
    // again or ends), or runs again after a block.
    void Leave();
    void Rejoin();

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Packet> packets_;
    const DWORD concurrency_;
    DWORD running_ = 0;  // threads that took a packet and run
    bool closed_ = false;
};

// Around a call that may block the calling thread: while it blocks, the
// completion port it took its last packet from may release another thread.
// The waits, sleeps, critical sections and message loops of this layer do
// this already; other concerns wrap their own blocking calls in it.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    CompletionPort* port_;
};

// The port and key that `handle` (or the object it names) is associated
// with; false when it is not associated. The association holds the port
// alive for as long as the object lives, as on Windows.
bool CompletionPortFor(HANDLE handle, std::shared_ptr<CompletionPort>* port, ULONG_PTR* key);
bool CompletionPortFor(const std::shared_ptr<KernelObject>& object, std::shared_ptr<CompletionPort>* port,
                       ULONG_PTR* key);

}  // namespace platform
