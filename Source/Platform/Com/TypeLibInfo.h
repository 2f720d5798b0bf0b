// What the interface compiler records of a `library` block, so that a server can
// register its type library (the TypeLib key and the automation-marshalled
// interfaces) without a binary type-library file.
#pragma once

#include <cstddef>

#include "Platform/Base/Types.h"

namespace platform {

struct InterfaceInfo {
    const char16_t* name;  // "IChronex"
    IID iid;
    bool automation;       // [oleautomation] or dual: marshalled from the type library
    size_t methodCount;    // methods after IUnknown's three
};

struct TypeLibInfo {
    const char16_t* name;  // the library's name, "ChronexLib"
    GUID libid;
    WORD majorVersion;
    WORD minorVersion;
    const char16_t* helpString;
    const InterfaceInfo* interfaces;
    size_t interfaceCount;
};

}  // namespace platform
