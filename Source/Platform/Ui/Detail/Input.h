// Input for the window model from outside its threads (the driver, front
// ends): a piece of work posted to a window's thread as a message of its own,
// so that it runs in order with the thread's other posted messages, inside
// whatever message loop the thread is in (a modal dialog's too).
#pragma once

#include <functional>

#include "Platform/Ui/Windowing.h"

namespace platform::ui {

// The registered message that carries the work.
UINT InputMessage();
// Queues `work` for the thread of `window`; false when the window is gone.
bool PostInput(HWND window, std::function<void()> work);
// Runs the work a dispatched input message carries (once).
void RunInput(LPARAM ticket);

// Posts a message (for `window`, or a thread message with null) to the queue
// of thread `thread`; FALSE with ERROR_INVALID_THREAD_ID when it has none.
BOOL PostToThread(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The handle that stands for the desktop: a parent of top-level windows.
inline HWND DesktopHandle() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10000)); }

}  // namespace platform::ui
