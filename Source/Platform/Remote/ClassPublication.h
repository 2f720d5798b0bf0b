// Where a running server's class objects can be reached: one file per class
// under the machine root (com/classes/{CLSID}) naming the endpoint of the
// process that registered it for other processes.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

namespace platform::remote {

void PublishClass(REFCLSID clsid, bool available);
// The endpoint that published the class, or empty.
std::string PublishedEndpoint(REFCLSID clsid);

}  // namespace platform::remote
