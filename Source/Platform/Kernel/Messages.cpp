// The thread-message functions over the calling thread's queue.
#include "Platform/Kernel/Messages.h"

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Detail/MessageQueueTable.h"
#include "Platform/Kernel/Detail/ThreadRecord.h"
#include "Platform/Kernel/Time.h"

namespace {

std::shared_ptr<platform::MessageQueue> OwnQueue()
{
    return platform::MessageQueueTable::Instance().QueueOf(platform::ThreadRecord::CurrentId());
}

// Only thread messages exist; (HWND)-1 also asks for them on Windows.
bool IsThreadWindow(HWND window)
{
    return window == nullptr || window == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
}

// False means either that the calling thread no longer counts as live, so it has no queue, or that
// Take returned false. The callers tell these apart no further.
bool ReadQueue(LPMSG message, UINT filterMin, UINT filterMax, bool remove, bool wait)
{
    const auto queue = OwnQueue();
    return queue && queue->Take(message, filterMin, filterMax, remove, wait);
}

}  // namespace

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto queue = platform::MessageQueueTable::Instance().QueueOf(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // Zeroed first, so that hwnd stays null, as befits a message for a thread rather than a
    // window.
    MSG posted{};
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = GetTickCount();
    queue->Post(posted);
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    if (const auto queue = OwnQueue()) queue->PostQuit(exitCode);
}

BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 is neither TRUE nor FALSE: a loop that only tests for non-zero would take this
        // failure for a message.
        return -1;
    }
    if (!IsThreadWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // This read waits, so one that gives nothing counts as an error, unlike in PeekMessageW, where
    // it is the ordinary FALSE.
    if (!ReadQueue(message, filterMin, filterMax, true, true)) return -1;
    return message->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsThreadWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the PM_REMOVE bit is looked at: PM_REMOVE | PM_NOYIELD is 3, and 3 & 1 still removes.
    // WM_QUIT gives TRUE here like any other message, so a peeking loop must test message->message
    // itself.
    return ReadQueue(message, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*)
{
    return FALSE;
}

LRESULT DispatchMessageW(const MSG*)
{
    return 0;
}
