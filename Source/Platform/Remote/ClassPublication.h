// Where a running server's class objects can be reached: one file per class,
// com/<uid>/classes/{CLSID}, naming the endpoint of the process that
// registered it for other processes. Only an account trusted to serve the
// machine's classes publishes, each in its own folder, and readers look only
// there: a name planted anywhere else is never read.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/Types.h"

namespace platform::remote {

void PublishClass(REFCLSID clsid, bool available);

struct Publication {
    std::string endpoint;
    uint32_t account = 0;  // the account whose folder holds it
};
// The endpoint that serves the class, or false.
bool FindPublication(REFCLSID clsid, Publication& found);

}  // namespace platform::remote
