// A group of threads started together and joined together by their owner.
#pragma once

#include <vector>

#include "Platform/Windows.h"

class CThreadGroup {
public:
    CThreadGroup() = default;
    // Closes the handles of threads never joined; the threads run on.
    virtual ~CThreadGroup();
    CThreadGroup(const CThreadGroup&) = delete;
    CThreadGroup& operator=(const CThreadGroup&) = delete;

    // Starts one thread of the group. 0 on success, else the thread's last
    // error, or -1 when creation failed without one. `reserved` is ignored.
    DWORD Create(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD creationFlags = 0, DWORD reserved = 0,
                 LPSECURITY_ATTRIBUTES security = nullptr, SIZE_T stackSize = 0);
    // Waits until every thread of the group has ended, however long that
    // takes: `milliseconds` only paces the waits. Then closes every handle and
    // empties the group. Returns the error kept from the last close.
    DWORD WaitAll(DWORD milliseconds);

    size_t Count() const { return handles_.size(); }
    DWORD LastError() const { return lastError_; }

private:
    void ClearError();
    void SaveError();
    // Waits for one batch of at most MAXIMUM_WAIT_OBJECTS threads.
    void WaitBatch(const HANDLE* handles, DWORD count, DWORD milliseconds);

    std::vector<HANDLE> handles_;
    DWORD lastError_ = 0;
};
