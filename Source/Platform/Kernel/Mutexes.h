// Mutexes: owned by one thread at a time, re-entrant for their owner. A mutex
// whose owner ends without releasing it is abandoned: the next wait acquires it
// and returns WAIT_ABANDONED_0 (+ index).
#pragma once

#include "Platform/Base/Types.h"

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288u
#endif

// Unnamed mutexes only: a name gives NULL with ERROR_NOT_SUPPORTED.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
