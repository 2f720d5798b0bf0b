// Everything that the Parts' code calls of the platform. Each concern adds its
// public header here.
#pragma once

#include "Platform/Base/Bstr.h"
#include "Platform/Base/Errors.h"
#include "Platform/Base/Guid.h"
#include "Platform/Base/Handles.h"
#include "Platform/Base/LastError.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Base/Types.h"
#if __has_include("Platform/Kernel/Kernel.h")
#include "Platform/Kernel/Kernel.h"
#endif
#if __has_include("Platform/Files/Files.h")
#include "Platform/Files/Files.h"
#endif
#if __has_include("Platform/Registry/Registry.h")
#include "Platform/Registry/Registry.h"
#endif
#if __has_include("Platform/Log/EventLog.h")
#include "Platform/Log/EventLog.h"
#endif
#if __has_include("Platform/Modules/Modules.h")
#include "Platform/Modules/Modules.h"
#endif
#if __has_include("Platform/Com/Com.h")
#include "Platform/Com/Com.h"
#endif
#if __has_include("Platform/Services/Services.h")
#include "Platform/Services/Services.h"
#endif
