// Events: manual-reset (stay signalled until reset) and auto-reset (release
// exactly one wait, then clear). A signal set before anyone waits is kept.
#pragma once

#include "Platform/Base/Types.h"

// Unnamed events only: a name gives NULL with ERROR_NOT_SUPPORTED. The last
// error is ERROR_SUCCESS after a successful creation.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
