/*
 * Both constructors end in the pointer one, which enters; the section must outlive the lock.
 */
#include "Common/CritSectionLock.h"

CCritSectionLock::CCritSectionLock(CCritSection& section) : CCritSectionLock(section.Section()) {}

CCritSectionLock::CCritSectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }

CCritSectionLock::~CCritSectionLock() { LeaveCriticalSection(section_); }
