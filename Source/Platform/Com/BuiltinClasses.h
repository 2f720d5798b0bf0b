// Classes that the COM run-time serves itself. Internal to the platform.
#pragma once

#include "Platform/Com/ComApi.h"

namespace platform {

// The class object of CLSID_StdGlobalInterfaceTable (not reference counted:
// it lives as long as the process).
IClassFactory* GlobalInterfaceTableFactory();

}  // namespace platform
