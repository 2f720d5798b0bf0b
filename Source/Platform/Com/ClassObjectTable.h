// The class objects registered in this process with CoRegisterClassObject.
// Internal to the platform.
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Com/ComApi.h"

namespace platform {

class ClassObjectTable {
public:
    static ClassObjectTable& Instance();

    HRESULT Register(REFCLSID clsid, IUnknown* object, DWORD clsContext, DWORD flags, DWORD* cookie);
    // The object to release (outside any lock), or null for an unknown cookie.
    IUnknown* Revoke(DWORD cookie, CLSID* clsid = nullptr, DWORD* clsContext = nullptr);
    // A class object for clsContext with an added reference, or null.
    // `external` lookups (from other processes) skip suspended entries.
    IUnknown* Find(REFCLSID clsid, DWORD clsContext, bool external);
    void SetSuspended(bool suspended);
    size_t Count();

private:
    struct Entry {
        DWORD cookie;
        CLSID clsid;
        IUnknown* object;
        DWORD clsContext;
        DWORD flags;
        bool suspended;
        bool used;
    };
    std::mutex lock_;
    std::vector<Entry> entries_;
    DWORD nextCookie_ = 1;
};

}  // namespace platform
