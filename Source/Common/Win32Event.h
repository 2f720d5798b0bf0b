// An unnamed event with default security, closed with the object.
#pragma once

#include "Platform/Windows.h"

class CWin32Event {
public:
    // initialState non-zero: signalled; manualReset non-zero: stays signalled
    // until reset, else one waiter is released per Set.
    CWin32Event(BOOL initialState, BOOL manualReset);
    virtual ~CWin32Event();
    CWin32Event(const CWin32Event&) = delete;
    CWin32Event& operator=(const CWin32Event&) = delete;

    // The wait result (WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED).
    DWORD Wait(DWORD milliseconds);
    BOOL Set();
    // For waits on several objects at once; null when creation failed.
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};
