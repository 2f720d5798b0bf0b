// Waiting for handles: WaitForSingleObject and WaitForMultipleObjects.
#pragma once

#include "Platform/Base/Types.h"

#define MAXIMUM_WAIT_OBJECTS 64u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_FAILED 0xFFFFFFFFu
// WAIT_TIMEOUT (258) is a Win32 error number and lives with the others.

// WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT, or WAIT_FAILED with
// ERROR_INVALID_HANDLE for a handle that is not a waitable object.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Any: WAIT_OBJECT_0 + the lowest signalled index. All: WAIT_OBJECT_0 once
// every object is acquired, all at once. WAIT_ABANDONED_0 + i when object i
// was an abandoned mutex. WAIT_FAILED with ERROR_INVALID_PARAMETER for a
// count of 0 or above MAXIMUM_WAIT_OBJECTS, or one object twice in a wait for
// all; ERROR_INVALID_HANDLE for a handle that is not waitable.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
