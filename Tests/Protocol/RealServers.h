// A machine root with the real configuration server and object store
// registered by their own DllRegisterServer, in the multithreaded apartment,
// for the tests that run the rules' pieces against the real peers.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Interfaces/Settings.h"
#include "Interfaces/Vault.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace rulestest {

inline HRESULT RegisterServer(const std::string& name)
{
    return testsupport::CallLibraryExport(name, "DllRegisterServer");
}

class RealServerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (const char16_t* name : {u"CLSID", u"AppID", u"TypeLib", u"Interface"}) {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            RegCloseKey(key);
        }
        ASSERT_EQ(RegisterServer("libsettingsserver.so"), S_OK);
        ASSERT_EQ(RegisterServer("libvaultserver.so"), S_OK);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }

    CComPtr<ICfgMgr> CfgMgr()
    {
        CComPtr<ICfgMgr> cfg;
        EXPECT_EQ(cfg.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        return cfg;
    }
    CComPtr<IObjectStore> Store()
    {
        CComPtr<IObjectStore> store;
        EXPECT_EQ(store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        return store;
    }
};

}  // namespace rulestest
