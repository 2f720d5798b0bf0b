// One critical section of the platform (re-entrant), alive for the life of
// the object.
#pragma once

#include "Platform/Windows.h"

class CCritSection {
public:
    CCritSection();
    virtual ~CCritSection();
    CCritSection(const CCritSection&) = delete;
    CCritSection& operator=(const CCritSection&) = delete;

    void Enter();
    void Leave();
    CRITICAL_SECTION* Section() { return &section_; }

private:
    CRITICAL_SECTION section_;
};
