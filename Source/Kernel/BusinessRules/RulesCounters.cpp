#include "Kernel/BusinessRules/RulesCounters.h"

namespace rules {

// Bound on first use, so that loading the module binds nothing.
CPerfCounterClient& HttpCounters()
{
    static CPerfCounterClient counters;
    return counters;
}

CPerfCounterClient& FtpCounters()
{
    static CPerfCounterClient counters;
    return counters;
}

}  // namespace rules
