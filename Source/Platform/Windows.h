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
#include "Platform/Kernel/Kernel.h"
#include "Platform/Files/Files.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Com/Com.h"
#include "Platform/Services/Services.h"
#include "Platform/Ui/Ui.h"
#include "Platform/Mmc/Mmc.h"
