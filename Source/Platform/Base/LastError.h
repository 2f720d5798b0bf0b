// The thread's last error: one per thread in the one shared platform library,
// whichever deliverable sets or reads it.
#pragma once

#include "Platform/Base/Types.h"

DWORD GetLastError();
void SetLastError(DWORD error);
