// Scoped ownership of a critical section: entered by the constructor, left by
// the destructor, so that every return path leaves it.
#pragma once

#include "Common/CritSection.h"

class CCritSectionLock {
public:
    explicit CCritSectionLock(CCritSection& section);
    explicit CCritSectionLock(CRITICAL_SECTION* section);
    ~CCritSectionLock();
    CCritSectionLock(const CCritSectionLock&) = delete;
    CCritSectionLock& operator=(const CCritSectionLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};
