// The counter instances of the business rules in this process: one for the
// HTTP rules objects (slots 18 and 19), one for the FTP rules objects (slots
// 15 and 17). Each keeps its own running counts.
#pragma once

#include "Kernel/BusinessRules/PerfCounterClient.h"

namespace rules {

CPerfCounterClient& HttpCounters();
CPerfCounterClient& FtpCounters();

}  // namespace rules
