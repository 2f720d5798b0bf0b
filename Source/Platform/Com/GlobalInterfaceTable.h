// The process's global interface table: an interface registered on one thread
// is fetched on any other by its cookie. Created with CoCreateInstance of
// CLSID_StdGlobalInterfaceTable; there is one table per process.
#pragma once

#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"

struct IGlobalInterfaceTable : IUnknown {
    virtual HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) = 0;
    virtual HRESULT RevokeInterfaceFromGlobal(DWORD cookie) = 0;
    virtual HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) = 0;

protected:
    ~IGlobalInterfaceTable() = default;
};

inline constexpr IID IID_IGlobalInterfaceTable = platform::MakeGuid("{00000146-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = platform::MakeGuid("{00000323-0000-0000-C000-000000000046}");
template <>
struct InterfaceId<IGlobalInterfaceTable> {
    static constexpr const IID& value = IID_IGlobalInterfaceTable;
};

namespace platform {
// Interfaces registered and not yet revoked.
size_t GlobalInterfaceCount();
}
