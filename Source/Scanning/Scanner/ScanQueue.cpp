/*
 * Passes scan tasks between threads through a completion port, and their ownership with them. Post
 * gives up its pointer only once the port has accepted the packet, and Take wraps the same record
 * in a new one. Create has to succeed before Post can.
 */
#include "ScanQueue.h"

namespace scanner {

namespace {
constexpr DWORD kTaskBytes = 4;
constexpr ULONG_PTR kTaskKey = 1;
}  // namespace

CScanQueue::~CScanQueue() { Close(); }

HRESULT CScanQueue::Create(DWORD concurrency)
{
    Close();
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, concurrency);
    if (port_ == nullptr) {
        const DWORD error = GetLastError();
        // An error of 0 would convert to S_OK and hide the failure, hence the substitute.
        return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_INVALID_HANDLE);
    }
    return S_OK;
}

void CScanQueue::Close()
{
    if (port_ != nullptr) CloseHandle(port_);
    port_ = nullptr;
}

HRESULT CScanQueue::Post(ScanTaskPtr task)
{
    if (!task) return E_POINTER;
    if (port_ == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (!PostQueuedCompletionStatus(port_, kTaskBytes, kTaskKey, &task->overlapped)) {
        const DWORD error = GetLastError();
        return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_INVALID_HANDLE);
    }
    task.release();  // the port owns it until a scan thread takes it
    return S_OK;
}

CScanQueue::TakeResult CScanQueue::Take(DWORD milliseconds, ScanTaskPtr& task, DWORD& error)
{
    task.reset();
    error = 0;
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, milliseconds);
    // A null header means that no packet came out. Otherwise the record gets its owner before the
    // result is examined, so no return path can leak it.
    if (overlapped != nullptr) task.reset(ScanTask::FromOverlapped(overlapped));
    if (ok) return TakeResult::task;
    error = GetLastError();
    // A packet with an error still carries a task: it is handled as taken.
    if (task) return TakeResult::task;
    return error == WAIT_TIMEOUT ? TakeResult::timeout : TakeResult::failed;
}

}  // namespace scanner
