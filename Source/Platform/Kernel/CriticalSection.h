// Critical sections: re-entrant locks of one process. The structure is a
// storage block that holds the lock itself, so that a critical section can be
// a member of any object without a separate allocation.
#pragma once

#include "Platform/Base/Types.h"

struct CRITICAL_SECTION {
    alignas(16) unsigned char Opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// The spin count is accepted and not used: the lock underneath spins briefly
// on its own before it sleeps.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
