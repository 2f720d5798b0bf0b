// The scan queue: an I/O completion port that carries ScanTask records from
// the queueing methods to the scan threads.
#pragma once

#include "ScanTask.h"

namespace scanner {

class CScanQueue {
public:
    CScanQueue() = default;
    ~CScanQueue();
    CScanQueue(const CScanQueue&) = delete;
    CScanQueue& operator=(const CScanQueue&) = delete;

    // The port, with at most `concurrency` scan threads running at once. The
    // Win32 error as an HRESULT on failure.
    HRESULT Create(DWORD concurrency);
    void Close();
    bool IsOpen() const { return port_ != nullptr; }

    // Hands the task to the port (byte count 4, key 1). On failure the task is
    // released here, with its store and sink references, and the error returned.
    HRESULT Post(ScanTaskPtr task);

    enum class TakeResult { task, timeout, failed };
    // Waits for the next task; `error` is the Win32 error of a failure.
    TakeResult Take(DWORD milliseconds, ScanTaskPtr& task, DWORD& error);

private:
    HANDLE port_ = nullptr;
};

}  // namespace scanner
