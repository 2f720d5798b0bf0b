// The module Rulvane as an installer registers it and COM serves it: its two
// classes with their ProgIDs, threading model and type library, and unloading
// only while none of its objects lives.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "Interfaces/Rules.h"
#include "Platform/Windows.h"
#include "RealServers.h"

namespace {

using rulestest::RegisterServer;

// Registers the module once per test, then compares what landed in the registry and what the
// module's own exports answer. The registry reader turns a key that cannot be opened into
// "<missing>" and a value that cannot be read into "<no value>", so a failed lookup shows up as a
// plain string mismatch; without a name it reads the key's default value. One test follows the
// links between CLSIDs, ProgIDs and the type library; the other creates and releases objects while
// asking the module whether it may unload, then unregisters it and looks for leftovers.
std::u16string ReadValue(const std::u16string& key, const char16_t* name = nullptr)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return u"<missing>";
    WCHAR buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG error = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    return error == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

class RulvaneModule : public rulestest::RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check registration would run on a half-built environment.
        if (HasFatalFailure()) return;
        ASSERT_EQ(RegisterServer("libRulvane.so"), S_OK);
    }
};

TEST_F(RulvaneModule, BothClassesAreRegisteredFreeThreadedWithTheirProgIds)
{
    struct Class {
        const char16_t* clsid;
        const char16_t* progId;
        const char16_t* independent;
        const char16_t* description;
    } const classes[] = {
        {u"{B423697C-CE07-4E9D-A091-7898E78C7BFD}", u"VRX4ISA.BusinessRules.Rulvane.1",
         u"VRX4ISA.BusinessRules.Rulvane", u"Rulvane Class"},
        {u"{C9782F10-3A26-4036-A6BB-DFCC309F17C1}", u"Rulvane.RulvaneEx.1", u"Rulvane.RulvaneEx",
         u"RulvaneEx Class"},
    };
    for (const Class& c : classes) {
        const std::u16string key = std::u16string(u"CLSID\\") + c.clsid;
        EXPECT_EQ(ReadValue(key), c.description);
        EXPECT_EQ(ReadValue(key + u"\\ProgID"), c.progId);
        EXPECT_EQ(ReadValue(key + u"\\VersionIndependentProgID"), c.independent);
        EXPECT_EQ(ReadValue(key + u"\\InprocServer32", u"ThreadingModel"), u"Free");
        // Only the file name is searched for, since the folder depends on where the library was
        // built.
        EXPECT_NE(platform::Narrow(ReadValue(key + u"\\InprocServer32")).find("libRulvane.so"), std::string::npos);
        EXPECT_EQ(ReadValue(key + u"\\TypeLib"), u"{3FC8004B-E77D-47B0-A9B5-3C00CEB70F07}");
        // The names form a chain: the independent ProgID leads through CurVer to the versioned
        // one, whose CLSID subkey leads back to the class.
        EXPECT_EQ(ReadValue(std::u16string(c.independent) + u"\\CurVer"), c.progId);
        EXPECT_EQ(ReadValue(std::u16string(c.progId) + u"\\CLSID"), c.clsid);
        CLSID byProgId{};
        ASSERT_EQ(CLSIDFromProgID(c.independent, &byProgId), S_OK);
        EXPECT_EQ(platform::GuidToAnsi(byProgId), platform::Narrow(c.clsid));
    }
    EXPECT_NE(ReadValue(u"TypeLib\\{3FC8004B-E77D-47B0-A9B5-3C00CEB70F07}\\1.0"), u"<missing>");
}

TEST_F(RulvaneModule, ItStaysLoadedWhileAnObjectOfEitherClassLives)
{
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(testsupport::LibraryPath("libRulvane.so").c_str(), resolved), nullptr);
    HMODULE module = LoadLibraryW(platform::Widen(resolved).c_str());
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    // With no object alive the answer must already be S_OK; otherwise the S_FALSE below would not
    // prove that the new object holds the module.
    EXPECT_EQ(canUnload(), S_OK);
    for (const CLSID& clsid : {CLSID_Rulvane, CLSID_RulvaneEx}) {
        CComPtr<IUnknown> object;
        ASSERT_EQ(object.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        CComPtr<IScannerMgrEvents> events;
        EXPECT_EQ(object.QueryInterface(&events), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE);
        // Both references have to go before the next check: either one alone keeps the object
        // alive, and the smart pointers would let go only at the end of the loop body.
        events.Release();
        object.Release();
        EXPECT_EQ(canUnload(), S_OK);
    }
    FreeLibrary(module);
    // Unregistered, the classes are gone.
    HMODULE again = LoadLibraryW(platform::Widen(resolved).c_str());
    auto unregister = reinterpret_cast<HRESULT (*)()>(GetProcAddress(again, "DllUnregisterServer"));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    FreeLibrary(again);
    EXPECT_EQ(ReadValue(u"CLSID\\{C9782F10-3A26-4036-A6BB-DFCC309F17C1}"), u"<missing>");
    EXPECT_EQ(ReadValue(u"Rulvane.RulvaneEx"), u"<missing>");
}

}  // namespace
