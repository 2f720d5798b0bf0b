// Reading the calling thread's queue, posting to threads, dispatching to
// window procedures, and the input that the driver posts.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Detail/MessageQueueTable.h"
#include "Platform/Kernel/Detail/ThreadRecord.h"
#include "Platform/Kernel/Messages.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Ui/Detail/Input.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace {

// May be null when the thread has no queue; the callers test for that.
std::shared_ptr<platform::MessageQueue> OwnQueue()
{
    return platform::MessageQueueTable::Instance().QueueOf(platform::ThreadRecord::CurrentId());
}

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// The reader's filter; false for a handle that names no window.
bool MakeFilter(HWND window, UINT filterMin, UINT filterMax, platform::MessageFilter* filter)
{
    filter->min = filterMin;
    filter->max = filterMax;
    // The window test stays unassigned here, leaving the message range as the only condition set.
    if (window == nullptr) return true;
    if (window == kThreadMessagesOnly) {
        filter->window = [](HWND target) { return target == nullptr; };
        return true;
    }
    if (!IsWindow(window)) return false;
    // The handle is captured by value because the test runs later, inside the queue, against the
    // target of a message. Descendants of the window match as well.
    filter->window = [window](HWND target) { return target == window || IsChild(window, target); };
    return true;
}

// False covers a bad handle, a missing queue and, without waiting, simply no matching message.
// GetMessageW waits and so reports false as an error, while PeekMessageW reports it as nothing
// found.
bool ReadQueue(LPMSG message, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait)
{
    platform::MessageFilter filter;
    if (!MakeFilter(window, filterMin, filterMax, &filter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    const auto queue = OwnQueue();
    return queue && queue->Take(message, filter, remove, wait);
}

}  // namespace

// Succeeds as soon as the message is queued, not when it is handled. Whatever wParam or lParam
// points to must therefore outlive this call.
BOOL platform::ui::PostToThread(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto queue = platform::MessageQueueTable::Instance().QueueOf(thread);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    MSG posted{};
    posted.hwnd = window;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = GetTickCount();
    queue->Post(posted);
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    return platform::ui::PostToThread(threadId, nullptr, message, wParam, lParam);
}

void PostQuitMessage(int exitCode)
{
    if (const auto queue = OwnQueue()) queue->PostQuit(exitCode);
}

// Has three results: -1 for an error, zero for WM_QUIT and TRUE otherwise. Since -1 is not zero, a
// loop that tests only for zero goes on after an error.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax)
{
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ReadQueue(message, window, filterMin, filterMax, true, true)) return -1;
    return message->message == WM_QUIT ? FALSE : TRUE;
}

// Unlike GetMessageW, this returns TRUE for WM_QUIT too, so the caller has to look at the message
// itself.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage)
{
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ReadQueue(message, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL WaitMessage()
{
    const auto queue = OwnQueue();
    if (!queue) return FALSE;
    queue->WaitForWork();
    return TRUE;
}

// FALSE tells the caller that no character message was made from a key message.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* message)
{
    if (!message) return 0;
    // A timer with a callback carries its address in lParam and may have no window, so it is
    // handled before the test of hwnd. With lParam zero, WM_TIMER goes to the window procedure
    // like other messages.
    if (message->message == WM_TIMER && message->lParam) {
        const auto procedure = reinterpret_cast<TIMERPROC>(message->lParam);
        procedure(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    if (message->message == platform::ui::InputMessage()) {
        platform::ui::RunInput(message->lParam);
        return 0;
    }
    if (!message->hwnd) return 0;
    return platform::ui::CallWindowProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

namespace platform::ui {
namespace {

// A message carries only integers, so the function waits here and its ticket travels in lParam.
// Tickets start at 1.
struct InputTable {
    std::mutex lock;
    std::unordered_map<uint64_t, std::function<void()>> work;
    uint64_t next = 1;
};

InputTable& Inputs()
{
    // Never deleted, so that threads still running while the process exits find a valid table and
    // mutex.
    static auto* table = new InputTable();
    return *table;
}

}  // namespace

UINT InputMessage()
{
    static const UINT message = RegisterWindowMessageW(u"platform.ui.input");
    return message;
}

// The work is stored before the message is posted, because the receiving thread may run it before
// PostMessageW returns. If posting fails, the entry is taken out again, as no message would ever
// collect it.
bool PostInput(HWND window, std::function<void()> work)
{
    uint64_t ticket = 0;
    {
        InputTable& table = Inputs();
        std::lock_guard<std::mutex> guard(table.lock);
        ticket = table.next++;
        table.work.emplace(ticket, std::move(work));
    }
    if (PostMessageW(window, InputMessage(), 0, static_cast<LPARAM>(ticket))) return true;
    InputTable& table = Inputs();
    std::lock_guard<std::mutex> guard(table.lock);
    table.work.erase(ticket);
    return false;
}

// Takes the entry out under the lock, so a ticket runs at most once and an unknown one is ignored.
// The work runs after the lock is released; otherwise work that calls PostInput would block on the
// mutex its own thread holds.
void RunInput(LPARAM ticket)
{
    std::function<void()> work;
    {
        InputTable& table = Inputs();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto it = table.work.find(static_cast<uint64_t>(ticket));
        if (it == table.work.end()) return;
        work = std::move(it->second);
        table.work.erase(it);
    }
    if (work) work();
}

}  // namespace platform::ui
