/*
 * Forwards to the platform's critical section; each Enter by a thread needs its own Leave.
 */
#include "Common/CritSection.h"

CCritSection::CCritSection() { InitializeCriticalSection(&section_); }

CCritSection::~CCritSection() { DeleteCriticalSection(&section_); }

void CCritSection::Enter() { EnterCriticalSection(&section_); }

void CCritSection::Leave() { LeaveCriticalSection(&section_); }
