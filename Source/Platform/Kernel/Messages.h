// Thread message queues. Messages are posted to threads, by thread id, or to
// their windows (the window model, Platform/Ui/Windowing.h), and read by the
// thread itself. A queue exists for every live thread that anything posts to
// or reads from, so a message (a WM_QUIT above all) posted before the
// thread's loop starts is kept.
#pragma once

#include "Platform/Base/Types.h"

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;  // tick count when posted
    POINT pt;
};
typedef MSG* LPMSG;

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_TIMER 0x0113u
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444u
#endif

// ERROR_INVALID_THREAD_ID for an id that names no live thread of this process.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's loop to end: WM_QUIT with the code in wParam is
// delivered once no posted message is left.
void PostQuitMessage(int exitCode);
// Waits for a message whose number is within [filterMin, filterMax] (both 0:
// any); WM_QUIT is delivered whatever the filter. The window filter is NULL
// (every message of the thread), -1 (thread messages only) or a window of the
// thread (its messages and its descendants'). Messages that other threads
// send to the thread's windows run meanwhile; a due window timer gives
// WM_TIMER when no posted message is waiting. Returns 0 for WM_QUIT,
// non-zero for any other message, -1 for a handle that names no window or a
// null message pointer.
BOOL GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
// As GetMessageW without waiting: FALSE when no message is there.
BOOL PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
// Waits until a message is there (sent messages run meanwhile).
BOOL WaitMessage();
// There are no keyboard messages to translate: 0.
BOOL TranslateMessage(const MSG* message);
// Calls the window procedure of the message's window (a WM_TIMER with a
// timer procedure calls that procedure); 0 for a thread message.
LRESULT DispatchMessageW(const MSG* message);
