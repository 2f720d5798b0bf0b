/*
 * These tests drive the COM runtime from inside one process: apartments, process security, task
 * memory, variants, activation, class object registration, external locks and interface identity.
 * The two apartment tests are plain tests because they enter and leave apartments themselves,
 * while the others use the ComTest fixture, which joins the multithreaded apartment on the test's
 * thread. The fixture's TearDown compares the live objects with a baseline and expects no
 * registration, lock or task memory block to remain, so a test has to give back what it takes.
 * Objects come from CLocalCounter, whose values start at 101, and no test here loads a server
 * library.
 */
#include <thread>

#include "ComTestSupport.h"
#include "Platform/Registry/Registry.h"

// Accepts any failure code, for a case where the test depends on the failure and not on which code
// reports it.
#define EXPECT_FAILED(x) EXPECT_TRUE(FAILED(x))

namespace {

using comtest::CLocalCounter;
using comtest::ComTest;
using comtest::LocalCounterFactory;

// A new thread starts with no apartment of its own, whatever the test's thread has done before.
// The join comes before the return, so a body may capture the caller's locals by reference.
template <class F>
void OnNewThread(F body)
{
    std::thread thread(body);
    thread.join();
}

// Follows the thread's count: S_OK makes it one, S_FALSE makes it two, and the two refused calls
// add nothing. Two CoUninitialize calls therefore bring the thread back to kind -1.
TEST(ComApartment, CountsPerThreadAndRefusesAChangeOfMode)
{
    OnNewThread([] {
        EXPECT_EQ(platform::CurrentApartmentKind(), -1);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        // CoInitialize asks for a single-threaded apartment, so it meets the same refusal as the
        // explicit flag above.
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
        EXPECT_EQ(platform::CurrentApartmentKind(), COINIT_MULTITHREADED);  // one left
        CoUninitialize();
        EXPECT_EQ(platform::CurrentApartmentKind(), -1);
        CoUninitialize();  // one too many: no effect
        // S_OK, not S_FALSE, shows that the surplus CoUninitialize left the count at zero and that
        // the thread may now choose the other mode.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        // The first parameter is reserved and must be null. The refused call enters no apartment,
        // so no CoUninitialize follows.
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
    });
}

// The test's thread is in the MTA only between its own CoInitializeEx and CoUninitialize. The
// worker threads before, during and after that span show what a thread sees without initialising
// anything itself.
TEST(ComApartment, ThreadsWithoutAnApartmentJoinTheProcessMta)
{
    testsupport::TestRoot root;
    void* object = nullptr;
    OnNewThread([&] {
        EXPECT_FALSE(platform::ComUsableOnThisThread());
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
    });
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    OnNewThread([&] {
        EXPECT_TRUE(platform::ComUsableOnThisThread());
        // The class is not registered, so this code shows that the call passed the apartment check
        // and got as far as the class lookup. The same call failed earlier with
        // CO_E_NOTINITIALIZED.
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG);
    });
    CoUninitialize();
    // A thread that ends inside the MTA leaves it.
    OnNewThread([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); });
    // The thread before this one ended without CoUninitialize. Had its membership outlived it, the
    // MTA would still exist and this thread would be able to use COM.
    OnNewThread([] { EXPECT_FALSE(platform::ComUsableOnThisThread()); });
}

TEST_F(ComTest, SecurityIsSetOnceAndRecorded)
{
    // Process-wide: only the first test of a process can see it unset.
    if (platform::GetComSecuritySettings().initialised) GTEST_SKIP() << "security was set earlier in this process";
    // Plain numbers passed as a descriptor have to be refused, and the refusal must not use up the
    // one call that a process is allowed.
    DWORD notADescriptor[4] = {1, 2, 3, 4};
    EXPECT_EQ(CoInitializeSecurity(notADescriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
              E_INVALIDARG);
    EXPECT_FALSE(platform::GetComSecuritySettings().initialised);

    platform::ComSecurityDescriptor access;
    access.ownerUid = 4242;
    access.allowedUids = {0};
    access.allowedGids = {977};
    EXPECT_EQ(CoInitializeSecurity(&access, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
              S_OK);
    // The arguments differ from the first call on purpose: the settings read below must still hold
    // the packet and impersonate levels, not these.
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_NONE, RPC_C_IMP_LEVEL_IDENTIFY,
                                   nullptr, EOAC_NONE, nullptr),
              RPC_E_TOO_LATE);
    const platform::ComSecuritySettings settings = platform::GetComSecuritySettings();
    EXPECT_TRUE(settings.initialised);
    EXPECT_EQ(settings.authnLevel, RPC_C_AUTHN_LEVEL_PKT);
    EXPECT_EQ(settings.impLevel, RPC_C_IMP_LEVEL_IMPERSONATE);
    // Each caller tests one way in: 4242 is the owner, 0 is a listed user, and 5000 gets in
    // through group 977. With group 100 alone, 5000 matches nothing and is refused.
    EXPECT_TRUE(settings.access.admits(4242, {}));
    EXPECT_TRUE(settings.access.admits(0, {}));
    EXPECT_TRUE(settings.access.admits(5000, {100, 977}));
    EXPECT_FALSE(settings.access.admits(5000, {100}));
}

TEST_F(ComTest, TaskMemoryAndStringsFromIdentifiers)
{
    void* block = CoTaskMemAlloc(10);
    ASSERT_NE(block, nullptr);
    // Growing from 10 to 4000 bytes may move the block, so the old pointer is replaced by the
    // result. The live count has to stay at one, wherever the block ends up.
    block = CoTaskMemRealloc(block, 4000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(platform::LiveTaskMemBlocks(), 1);
    CoTaskMemFree(block);
    // The string comes from the task allocator, and the holder frees it at the end of the scope,
    // before TearDown expects zero live blocks.
    CComHeapPtr<OLECHAR> text;
    ASSERT_EQ(StringFromCLSID(CLSID_TestKeeper, &text), S_OK);
    EXPECT_EQ(std::u16string(text.p), u"{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}");
}

TEST_F(ComTest, VariantsOwnTheirStringsAndReferences)
{
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(CLocalCounter::CreateInstance(&counter), S_OK);
    // The string count belongs to the whole process, so the test compares against this starting
    // value instead of zero.
    const long live = platform::LiveBstrCount();
    {
        CComVariant text(u"abc");
        CComVariant copy(text);
        EXPECT_EQ(copy.vt, VT_BSTR);
        // Equal text at different addresses proves a deep copy; with a shared string, both
        // variants would free the same memory.
        EXPECT_NE(copy.bstrVal, text.bstrVal);
        EXPECT_EQ(std::u16string(copy.bstrVal), u"abc");
        CComVariant object(static_cast<IUnknown*>(counter.p));
        copy = object;  // frees the copied string, takes a reference
        EXPECT_EQ(copy.vt, VT_UNKNOWN);
        // Only the string in text is left: the assignment freed the one that copy held.
        EXPECT_EQ(platform::LiveBstrCount(), live + 1);
        // A raw VARIANT has no destructor, so the unsupported type set below is seen only by the
        // two calls under test.
        VARIANT odd;
        VariantInit(&odd);
        odd.vt = 0x2FF;
        EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
        EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
        // The cast to LONG selects the constructor that yields VT_I4.
        CComVariant number(LONG(-7));
        EXPECT_EQ(number.vt, VT_I4);
        EXPECT_EQ(number.lVal, -7);
    }
    EXPECT_EQ(platform::LiveBstrCount(), live);
    // Only the smart pointer's reference is left.
    EXPECT_EQ(counter.p->AddRef(), 2u);
    // Returns the reference taken by the probe above. A reference leaked by a variant would have
    // made that AddRef return 3 instead of 2.
    counter.p->Release();
}

TEST_F(ComTest, UnknownClassIsNotRegistered)
{
    CComPtr<IUnknown> object;
    // Without a registration of any kind, the chosen context must not change the answer. The
    // failing context is printed as a number, since the loop shares one expectation.
    for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_SERVER, CLSCTX_ALL}) {
        EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object)),
                  REGDB_E_CLASSNOTREG)
            << context;
        EXPECT_EQ(object.p, nullptr);
    }
    CLSID clsid;
    // An unknown ProgID has its own error code, distinct from that of an unknown class.
    EXPECT_EQ(CLSIDFromProgID(u"UbraTest.Nothing", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComTest, ClassObjectRegisteredHereIsFoundFirstAndRevoked)
{
    // The registry names a library that does not exist: the class object of
    // this process answers before it is ever looked at.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{CD9412EF-0911-4F91-BCC0-337B2D063076}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"/nonexistent/libNothing.so";
    // The size is in bytes and includes the terminator: 26 characters plus one, times two, gives
    // 54.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   static_cast<DWORD>((missing.size() + 1) * 2));
    RegCloseKey(key);

    DWORD cookie = 0;
    {
        // The inner scope drops the test's own reference to the factory, so the activations below
        // work only if the registration holds one itself.
        CComPtr<IUnknown> factory = LocalCounterFactory();
        ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
    }
    // Local server, multiple use: found for in-process activation as well.
    for (DWORD context : {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_ALL}) {
        CComPtr<ITestCounter> counter;
        ASSERT_EQ(counter.CoCreateInstance(CLSID_TestCounter, nullptr, context), S_OK) << context;
        LONG value = 0;
        counter->Increment(&value);
        // CLocalCounter returns 100 plus its count. A value of 101 on each pass shows that this
        // process's class answered, and with a new object each time.
        EXPECT_EQ(value, 101);
    }
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    // Revoking uses up the cookie, so a second attempt finds no registration.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    CComPtr<ITestCounter> counter;
    // With the class object gone, activation falls through to the registry entry and its missing
    // library.
    EXPECT_FAILED(counter.CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER));
}
// Separates what this process may activate from what the external lookup offers to others. One
// factory can stand for both classes, because the Keeper registration is only looked up and never
// asked to create an object.
TEST_F(ComTest, SingleUseAndSuspendedRegistrations)
{
    CComPtr<IUnknown> factory = LocalCounterFactory();
    DWORD single = 0;
    DWORD suspended = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &single), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestKeeper, factory, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &suspended),
              S_OK);
    // Single use: only local-server activations, and only once.
    CComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    // The lookup returns a pointer that already carries a reference, and the smart pointer's
    // constructor adds another. One of the two has to be released by hand.
    CComPtr<IUnknown> external(platform::FindClassObjectForExternalActivation(CLSID_TestCounter, CLSCTX_LOCAL_SERVER));
    external.p->Release();  // the lookup's own reference
    EXPECT_NE(external.p, nullptr);
    // The lookup above spent the single use, so the registration no longer answers.
    EXPECT_EQ(platform::FindClassObjectForExternalActivation(CLSID_TestCounter, CLSCTX_LOCAL_SERVER), nullptr);
    // Suspended: hidden from other processes until resumed.
    EXPECT_EQ(platform::FindClassObjectForExternalActivation(CLSID_TestKeeper, CLSCTX_LOCAL_SERVER), nullptr);
    EXPECT_EQ(CoResumeClassObjects(), S_OK);
    // Held as a raw pointer, so the reference that came with the lookup is released explicitly.
    IUnknown* resumed = platform::FindClassObjectForExternalActivation(CLSID_TestKeeper, CLSCTX_LOCAL_SERVER);
    ASSERT_NE(resumed, nullptr);
    resumed->Release();
    // A spent single-use registration keeps its cookie and still has to be revoked, or TearDown
    // would count it.
    EXPECT_EQ(CoRevokeClassObject(single), S_OK);
    EXPECT_EQ(CoRevokeClassObject(suspended), S_OK);
}

TEST_F(ComTest, LocalServerOnlyFailsCleanlyUntilTheTransportPlugsIn)
{
    // The key is created without a value: its presence alone makes the class count as having a
    // local server, as the differing error codes below show.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{7C986370-8CDA-4CBD-BAE1-37E000F9AF1C}\\LocalServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    MULTI_QI result{&IID_ITestKeeper, nullptr, S_OK};
    // With no activator installed, the request ends in a launch failure, which is reported both as
    // the return value and in the entry for the interface.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestKeeper, nullptr, CLSCTX_SERVER, nullptr, 1, &result),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(result.hr, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(result.pItf, nullptr);
    // Only an in-process context: the class has no server for it.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestKeeper, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &result),
              REGDB_E_CLASSNOTREG);
    // Another machine.
    COSERVERINFO server{0, const_cast<LPWSTR>(u"far-away-host"), nullptr, 0};
    // A named remote host changes the error to the RPC one, although the class has a local server
    // key here.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestKeeper, nullptr, CLSCTX_SERVER, &server, 1, &result),
              HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));

    // The seam: an installed activator gets the request.
    static int calls;
    // The activator is a lambda without captures, so it can reach only static data. The reset
    // keeps the count right when the test runs more than once in a process.
    calls = 0;
    platform::SetOutOfProcessActivator([](REFCLSID clsid, DWORD context, const COSERVERINFO*, REFIID, void**) {
        ++calls;
        EXPECT_EQ(clsid, CLSID_TestKeeper);
        // CLSCTX_SERVER includes the in-process bit, which the runtime has to remove before it
        // hands the request to the activator.
        EXPECT_EQ(context & CLSCTX_INPROC_SERVER, 0u);
        return E_ACCESSDENIED;
    });
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestKeeper, nullptr, CLSCTX_SERVER, nullptr, 1, &result), E_ACCESSDENIED);
    // The activator is process-wide state, and leaving it installed would change the result of
    // later tests.
    platform::SetOutOfProcessActivator(nullptr);
    EXPECT_EQ(calls, 1);
}

TEST_F(ComTest, CreateInstanceExAnswersEachInterface)
{
    CComPtr<IUnknown> factory = LocalCounterFactory();
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    // A server entry with a null name means this machine, so the request stays local even with
    // CLSCTX_REMOTE_SERVER in the context.
    COSERVERINFO local{0, nullptr, nullptr, 0};
    // CLocalCounter supports the first and third interfaces but not ITestKeeper. Two out of three
    // gives CO_S_NOTALLINTERFACES, which is a success code, so a caller has to check each hr.
    MULTI_QI results[3] = {{&IID_ITestCounter, nullptr, S_OK}, {&IID_ITestKeeper, nullptr, S_OK},
                           {&IID_IUnknown, nullptr, S_OK}};
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER |
                                                              CLSCTX_REMOTE_SERVER,
                                 &local, 3, results),
              CO_S_NOTALLINTERFACES);
    EXPECT_EQ(results[0].hr, S_OK);
    EXPECT_EQ(results[1].hr, E_NOINTERFACE);
    EXPECT_EQ(results[1].pItf, nullptr);
    EXPECT_EQ(results[2].hr, S_OK);
    // Each granted interface carries its own reference in a raw pointer. The refused entry is null
    // and must not be released.
    results[0].pItf->Release();
    results[2].pItf->Release();
    // Asking for no interfaces is an argument error, even though the class is registered.
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TestCounter, nullptr, CLSCTX_ALL, nullptr, 0, results), E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ComTest, ExternalLockHoldsTheObjectUntilUnlockOrDisconnect)
{
    // CreateInstance on CComObject hands back an object with no references, so the test takes its
    // own with AddRef before anything else can destroy it.
    CComObject<CLocalCounter>* raw = nullptr;
    ASSERT_EQ(CComObject<CLocalCounter>::CreateInstance(&raw), S_OK);
    // Read after the creation, so the object is included: an unchanged value means it is alive,
    // and one less means it is gone.
    const long before = platform::LiveComObjectCount();
    raw->AddRef();
    ASSERT_EQ(CoLockObjectExternal(raw->GetUnknown(), TRUE, TRUE), S_OK);
    // The second lock comes in through another interface pointer, yet the lock count stays at 1.
    // Entries belong to the object's identity, and each entry counts its own locks.
    ASSERT_EQ(CoLockObjectExternal(static_cast<ITestCounter*>(raw), TRUE, TRUE), S_OK);
    EXPECT_EQ(platform::ExternalLockCount(), 1u);
    raw->Release();  // the lock keeps it
    EXPECT_EQ(platform::LiveComObjectCount(), before);
    EXPECT_EQ(CoLockObjectExternal(raw->GetUnknown(), FALSE, TRUE), S_OK);
    EXPECT_EQ(platform::LiveComObjectCount(), before);  // one lock left

    static IUnknown* disconnected;
    disconnected = nullptr;
    platform::SetDisconnectHandler([](IUnknown* identity) { disconnected = identity; });
    // Read before the disconnect, because raw dangles once the last lock goes. Afterwards only the
    // address is compared and the object is not touched.
    IUnknown* identity = raw->GetUnknown();
    EXPECT_EQ(CoDisconnectObject(identity, 0), S_OK);  // drops the last lock: the object goes
    // The handler is process-wide, so it is removed before any later test can trigger it.
    platform::SetDisconnectHandler(nullptr);
    EXPECT_EQ(disconnected, identity);
    EXPECT_EQ(platform::LiveComObjectCount(), before - 1);
    EXPECT_EQ(CoLockObjectExternal(nullptr, TRUE, TRUE), E_INVALIDARG);
}

TEST_F(ComTest, QueryInterfaceFollowsTheRules)
{
    CComPtr<ITestCounter> counter;
    ASSERT_EQ(CLocalCounter::CreateInstance(&counter), S_OK);
    // Goes from the counter to IUnknown, back to ITestCounter and to IUnknown again. COM
    // identifies an object by its IUnknown pointer, so both visits have to give the same address.
    CComQIPtr<IUnknown> a(counter.p);
    CComQIPtr<ITestCounter> b(a.p);
    CComQIPtr<IUnknown> c(b.p);
    EXPECT_EQ(a.p, c.p);  // one identity
    EXPECT_EQ(b.p, counter.p);
    // CComQIPtr does not report the failed query; a null pointer is the only sign of it.
    CComQIPtr<ITestKeeper> none(a.p);
    EXPECT_EQ(none.p, nullptr);
    // Starts as a non-null marker, so the null check below proves that the failed query cleared
    // the output itself.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(counter->QueryInterface(IID_ITestKeeper, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(counter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
