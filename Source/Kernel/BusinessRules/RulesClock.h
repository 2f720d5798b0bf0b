// The time of the HTTP rules objects: the current time in whole seconds, and
// the one-second tick of their timer threads. The machine's clock serves in
// the product; a test puts a clock of its own in place, which it moves and
// whose ticks it gives, so that delays of minutes take no time to test.
#pragma once

#include <memory>

#include "Platform/Windows.h"

namespace rules {

// The tick of one timer thread: armed before each wait, signalled when the
// tick is due.
class CTickSource {
public:
    virtual ~CTickSource() = default;
    // The handle to wait for; null when the source could not be made.
    virtual HANDLE Handle() const = 0;
    // Arms the next tick; FALSE with the last error set when that fails.
    virtual BOOL Arm() = 0;
    // The tick was handled (after the rules object's tick ran).
    virtual void Handled() {}
};

class CRulesClock {
public:
    virtual ~CRulesClock() = default;
    // Seconds on a clock that the elapsed times of one object are measured on.
    virtual ULONGLONG NowSeconds() = 0;
    // A new tick source for one timer thread, or null (last error set).
    virtual std::unique_ptr<CTickSource> MakeTickSource() = 0;
};

// The clock of this module: the machine's, unless a test set one.
CRulesClock& Clock();
// Puts `clock` in place for objects initialised from now on; null restores
// the machine's clock. The caller keeps `clock` alive while such objects live.
void SetClock(CRulesClock* clock);

}  // namespace rules
