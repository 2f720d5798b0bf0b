// A fixture for the outside servers' tests: a fresh machine root, the
// multithreaded apartment, the servers registered there by their own
// DllRegisterServer, and at the end every COM object and task-memory block of
// the test given back.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Platform/Base/Strings.h"
#include "Platform/Com/Com.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Registry/Registry.h"
#include "TestRoot.h"

namespace outsidetest {

inline std::u16string RealLibraryPath(const std::string& name)
{
    return platform::Widen(testsupport::RealLibraryPath(name));
}

// Runs an export of a server library (as a setup program would).
inline HRESULT CallServerExport(const std::string& library, const char* name)
{
    return testsupport::CallLibraryExport(library, name);
}

// A REG_SZ value below HKEY_CLASSES_ROOT, or "<missing>".
inline std::u16string ClassesText(const std::u16string& key, const char16_t* value)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return u"<missing>";
    WCHAR buffer[1024] = {};
    DWORD bytes = sizeof buffer - sizeof(WCHAR);
    DWORD type = 0;
    const LONG result = RegQueryValueExW(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS ? std::u16string(buffer) : u"<missing>";
}

class ServerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        baseline_ = platform::LiveComObjectCount();
        taskBlocks_ = platform::LiveTaskMemBlocks();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (const char16_t* name : {u"CLSID", u"AppID", u"TypeLib", u"Interface"}) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegCloseKey(key);
        }
        ASSERT_EQ(CallServerExport("libsettingsserver.so", "DllRegisterServer"), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        EXPECT_EQ(platform::LiveComObjectCount(), baseline_);
        EXPECT_EQ(platform::LiveTaskMemBlocks(), taskBlocks_);
        CoUninitialize();
    }

    // A subset object's interface, requested and queried as the readers do.
    template <class I>
    CComPtr<I> Subset(ICfgMgr* cfg, ULONG subset, RequestTypeT type, HRESULT* result = nullptr)
    {
        CComPtr<IUnknown> object;
        HRESULT hr = cfg->requestObject(subset, type, &object);
        CComPtr<I> typed;
        if (SUCCEEDED(hr)) hr = object.QueryInterface(&typed);
        if (result) *result = hr;
        return typed;
    }

private:
    long baseline_ = 0;
    long taskBlocks_ = 0;
};

}  // namespace outsidetest
