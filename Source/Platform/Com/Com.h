// COM in one process: the run-time (apartments, security, task memory,
// activation, class objects, external locks), streams and the global interface
// table, VARIANT and BSTR holders, smart pointers, the registrar, and the
// class library for writing servers.
#pragma once

#include "Platform/Com/ComApi.h"
#include "Platform/Com/ComBstr.h"
#include "Platform/Com/ComModule.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/DataObject.h"
#include "Platform/Com/GlobalMemory.h"
#include "Platform/Com/GlobalInterfaceTable.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/Stream.h"
#include "Platform/Com/TypeLibInfo.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Com/Variant.h"
