/*
 * Wraps a Windows event handle; when creation fails the handle stays null and the destructor
 * closes nothing.
 */
#include "Common/Win32Event.h"

CWin32Event::CWin32Event(BOOL initialState, BOOL manualReset)
    : handle_(CreateEventW(nullptr, manualReset, initialState, nullptr))
{
}

CWin32Event::~CWin32Event()
{
    if (handle_ != nullptr) CloseHandle(handle_);
}

DWORD CWin32Event::Wait(DWORD milliseconds) { return WaitForSingleObject(handle_, milliseconds); }

BOOL CWin32Event::Set() { return SetEvent(handle_); }
