// The test COM server: registration from its registrar scripts, activation
// through the registry, the singleton, and unloading.
#include <cstdlib>
#include <thread>

#include "ComTestSupport.h"
#include "Platform/Modules/Modules.h"
#include "RegistryHelpers.h"

namespace {

using namespace comtest;

// Adds the server library to ComTest: each test starts with the standard class keys and has to end
// with the library unloaded. Tests register the server themselves, so those that compare the
// registry can record its state first.
class ComServerTest : public ComTest {
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        MakeStandardClassesKeys();
        ASSERT_TRUE(testsupport::FileExists(testsupport::LibraryPath("libComTestServer.so")));
        // The real path is kept because it is compared both with the paths in the module list and
        // with the paths the server writes into the registry.
        path_ = platform::Widen(testsupport::RealLibraryPath("libComTestServer.so"));
    }
    void TearDown() override
    {
        // The environment outlives a test, so the variable is cleared here too, in case a failed
        // assertion left the test before its own unsetenv.
        unsetenv(kKeeperFailureVariable);
        ComTest::TearDown();
        // The base TearDown has just freed unused libraries. If the server is still loaded now,
        // the test left an object or a lock behind.
        EXPECT_FALSE(ServerLoaded());
    }

    // Runs one of the server's own exports, as a setup program would.
    HRESULT CallExport(const char* name) { return testsupport::CallLibraryExport("libComTestServer.so", name); }
    // Runs the server's own registration export, so the keys come from its scripts and not from
    // the test.
    void Register() { ASSERT_EQ(CallExport("DllRegisterServer"), S_OK); }

    // Looks through the process's live modules instead of asking the COM runtime, which gives a
    // view independent of LoadedInprocServerCount.
    bool ServerLoaded()
    {
        for (const platform::ModuleInfo& module : platform::LiveModules()) {
            if (platform::Widen(module.path) == path_) return true;
        }
        return false;
    }

    std::u16string path_;
};

// Key paths are relative to the classes root, as the registry helpers expect them.
const std::u16string kCounterKey = u"CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}";
const std::u16string kKeeperKey = u"CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}";

TEST_F(ComServerTest, RegistrationWritesExactlyTheScriptsKeysAndRemovalTakesThemAway)
{
    const std::string before = ExportClasses();
    Register();
    // Holds only the keys that registration adds. Parents such as CLSID and TYPELIB exist
    // beforehand and are therefore absent. UBRATEST.KEEPER has a CURVER key but no CLSID key,
    // which the ProgID test relies on.
    const std::set<std::string> expected = {
        "UBRATEST.COUNTER.1", "UBRATEST.COUNTER.1\\CLSID", "UBRATEST.COUNTER", "UBRATEST.COUNTER\\CLSID",
        "UBRATEST.COUNTER\\CURVER", "CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}",
        "CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}\\PROGID",
        "CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}\\VERSIONINDEPENDENTPROGID",
        "CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}\\INPROCSERVER32",
        "CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}\\TYPELIB", "APPID\\{BA821670-30B4-468B-A571-FDC2A61A3336}",
        "UBRATEST.KEEPER.1", "UBRATEST.KEEPER.1\\CLSID", "UBRATEST.KEEPER", "UBRATEST.KEEPER\\CURVER",
        "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}", "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\PROGID",
        "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\VERSIONINDEPENDENTPROGID",
        "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\PROGRAMMABLE",
        "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\INPROCSERVER32",
        "CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\TYPELIB", "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}",
        "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0",
        "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0\\0",
        "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0\\0\\WIN32",
        "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0\\FLAGS",
        "TYPELIB\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0\\HELPDIR",
        "INTERFACE\\{CFE5E010-8F0B-4274-B771-BA0A41F6ECBD}",
        "INTERFACE\\{CFE5E010-8F0B-4274-B771-BA0A41F6ECBD}\\PROXYSTUBCLSID32",
        "INTERFACE\\{CFE5E010-8F0B-4274-B771-BA0A41F6ECBD}\\TYPELIB",
    };
    EXPECT_EQ(Added(ExportedKeys(before), ExportedKeys(ExportClasses())), expected);
    // The path stored by the script has to be the real path of the loaded library, since
    // activation later loads whatever stands here.
    EXPECT_EQ(ReadString(kCounterKey + u"\\InprocServer32"), path_);
    EXPECT_EQ(ReadString(kCounterKey + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(ReadString(kCounterKey, u"AppID"), u"{BA821670-30B4-468B-A571-FDC2A61A3336}");
    EXPECT_EQ(ReadString(u"UbraTest.Counter\\CurVer"), u"UbraTest.Counter.1");
    EXPECT_EQ(ReadString(u"TypeLib\\{B928C086-55F3-4EC0-9988-54F19DC20014}\\1.0\\0\\win32"), path_);

    // Registering twice changes nothing; removal restores the machine.
    const std::string once = ExportClasses();
    Register();
    // Compares the whole export and not just the key names, so a changed value would show as well.
    EXPECT_EQ(ExportClasses(), once);
    ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
    EXPECT_EQ(ExportClasses(), before);

    // Loads the library directly, without COM, to check that the instance handle the server keeps
    // for itself is the handle the loader returned.
    HMODULE module = LoadLibraryW(path_.c_str());
    auto instance = reinterpret_cast<HMODULE (*)()>(GetProcAddress(module, "TestServerInstance"));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance(), module);
    // Balances LoadLibraryW; otherwise the module would still be loaded when TearDown looks for
    // it.
    FreeLibrary(module);
}

TEST_F(ComServerTest, ActivatesByClsidAndByEitherProgIdAndLoadsTheServerOnce)
{
    Register();
    struct Case {
        const char16_t* progId;
        CLSID clsid;
    };
    const Case cases[] = {
        {u"UbraTest.Counter.1", CLSID_TestCounter},
        {u"UbraTest.Counter", CLSID_TestCounter},
        {u"UbraTest.Keeper.1", CLSID_TestKeeper},
        {u"ubratest.keeper", CLSID_TestKeeper},  // only CurVer, and in another case
    };
    for (const Case& c : cases) {
        CLSID clsid{};
        // The last case resolves in two steps: the key has no CLSID, so CurVer leads to
        // UbraTest.Keeper.1, whose CLSID is the answer. Key names match regardless of case.
        ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK) << platform::Narrow(c.progId);
        EXPECT_EQ(clsid, c.clsid);
    }
    {
        CComPtr<ITestCounter> first;
        CComPtr<ITestCounter> second;
        ASSERT_EQ(first.CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(second.CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL), S_OK);
        // The counter is an ordinary class, so two activations give two objects, each with its own
        // count.
        EXPECT_NE(first.p, second.p);
        LONG value = 0;
        first->Increment(&value);
        first->Increment(&value);
        // Two increments give 2, so the object is the server's. CLocalCounter would have given
        // 102.
        EXPECT_EQ(value, 2);
        CComBSTR text;
        ASSERT_EQ(second->Describe(&text), S_OK);
        EXPECT_EQ(text.view(), u"counter");
        CComPtr<ITestKeeper> keeper;
        ASSERT_EQ(keeper.CoCreateInstance(CLSID_TestKeeper, nullptr, CLSCTX_SERVER), S_OK);
        // Three objects of two classes share a single loaded server. The loop below confirms this
        // from the module list, adding one for each module whose path matches.
        EXPECT_EQ(platform::LoadedInprocServerCount(), 1u);
        int loads = 0;
        for (const platform::ModuleInfo& module : platform::LiveModules()) loads += platform::Widen(module.path) == path_;
        EXPECT_EQ(loads, 1);
        CComHeapPtr<OLECHAR> progId;
        ASSERT_EQ(ProgIDFromCLSID(CLSID_TestKeeper, &progId), S_OK);
        // The reverse lookup gives the versioned name, not the version-independent one.
        EXPECT_EQ(std::u16string(progId.p), u"UbraTest.Keeper.1");
    }
}

TEST_F(ComServerTest, SingletonIsOneObjectOnEveryThread)
{
    Register();
    CComPtr<ITestKeeper> first;
    ASSERT_EQ(first.CoCreateInstance(CLSID_TestKeeper), S_OK);
    ASSERT_EQ(first->Put(41), S_OK);
    // Kept only so that its address can be compared later; the other thread's reference is not
    // passed on.
    ITestKeeper* seenThere = nullptr;
    LONG valueThere = 0;
    // The thread is joined at once, so the captured locals outlive it and can be read without a
    // lock.
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<ITestKeeper> other;
        if (SUCCEEDED(other.CoCreateInstance(CLSID_TestKeeper))) {
            seenThere = other.p;
            other->Get(&valueThere);
        }
        CoUninitialize();
    }).join();
    // Both threads are in the multithreaded apartment, so they get the object's own pointer with
    // no proxy between them, and the addresses can be compared.
    EXPECT_EQ(seenThere, first.p);
    EXPECT_EQ(valueThere, 41);  // and no second construction
    // While its object is held the server stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded());
    // Dropping the client's last reference is enough to let the server unload, so the singleton
    // does not keep its own module alive.
    first.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
}

TEST_F(ComServerTest, FailedFinalConstructIsTheAnswerForTheLifeOfTheModule)
{
    Register();
    // The text is the failure code in hexadecimal: 80070005 is E_ACCESSDENIED, the result expected
    // from the activation below.
    setenv(kKeeperFailureVariable, "80070005", 1);
    CComPtr<ITestKeeper> keeper;
    EXPECT_EQ(keeper.CoCreateInstance(CLSID_TestKeeper), E_ACCESSDENIED);
    unsetenv(kKeeperFailureVariable);
    // The variable is gone by now, so a second construction would succeed. Getting the same error
    // shows that the first result was kept.
    EXPECT_EQ(keeper.CoCreateInstance(CLSID_TestKeeper), E_ACCESSDENIED);  // not constructed again
    EXPECT_EQ(keeper.p, nullptr);
    // Nothing holds the module: it unloads, and a new module life tries anew.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
    ASSERT_EQ(keeper.CoCreateInstance(CLSID_TestKeeper), S_OK);
    // Starts at -1 so that the expected 0 must have been written by Get on a newly made keeper.
    LONG value = -1;
    keeper->Get(&value);
    EXPECT_EQ(value, 0);
}

TEST_F(ComServerTest, AggregationIsRefused)
{
    Register();
    // Serves only as a non-null outer object, which is what turns the calls below into requests
    // for aggregation.
    CComPtr<ITestCounter> outer;
    ASSERT_EQ(outer.CoCreateInstance(CLSID_TestCounter), S_OK);
    for (const CLSID& clsid : {CLSID_TestCounter, CLSID_TestKeeper}) {
        // The non-null marker shows that a refused activation still clears the caller's output
        // pointer.
        IUnknown* inner = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
                  CLASS_E_NOAGGREGATION);
        EXPECT_EQ(inner, nullptr);
    }
}

// Tries the three things that can keep the server loaded one at a time: an object, a class object
// held by a client, and a server lock. Each is let go before the next is tested alone.
TEST_F(ComServerTest, UnloadsOnlyWhenNoObjectAndNoLockIsAlive)
{
    Register();
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "an object is alive";
    counter.Release();

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "a client holds the class object";
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Releasing the factory leaves the lock as the only thing that holds the server.
    factory.Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "the server is locked";

    ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The unlock goes through a newly fetched class object, so the lock is counted for the server
    // and not for the pointer that took it.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
    EXPECT_EQ(platform::LoadedInprocServerCount(), 0u);

    // Loaded again on the next request.
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    EXPECT_TRUE(ServerLoaded());
}

TEST_F(ComServerTest, ClassObjectOfThisProcessWinsOverTheRegisteredServer)
{
    Register();
    CComPtr<IUnknown> local = LocalCounterFactory();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, local, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    LONG value = 0;
    counter->Increment(&value);
    // A value of 101 comes from CLocalCounter. The server's own counter would have returned 1.
    EXPECT_EQ(value, 101);
    // Finding the local class object ends the search, so the registered library is not even
    // loaded.
    EXPECT_FALSE(ServerLoaded());
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Revoking does not affect objects that already exist; the old counter is released so that the
    // pointer can take a new one.
    counter.Release();
    ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter), S_OK);
    counter->Increment(&value);
    EXPECT_EQ(value, 1);  // now the server's own
}

}  // namespace
