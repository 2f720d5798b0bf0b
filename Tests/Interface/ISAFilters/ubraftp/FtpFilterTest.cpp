// The FTP filter and its session filters against a scripted firewall: the
// hook events it hands out (port 21, the NAT source only), the order of
// FilterInit and AttachToSession, and which connect events get a control
// filter.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Common/Codes/ResultCodes.h"
#include "Common/TraceLine.h"
#include "Common/Tracer.h"
#include "ControlFilter.h"
#include "Fakes/FakeFirewall.h"
#include "FtpFilter.h"
#include "TestRoot.h"

namespace {

// Drives the filter through IFWXFilter, as a host would. SetUp leaves it without a FilterInit, so
// each test decides when that happens and can check calls that come too early.
class FtpFilterTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(S_OK, CTracer::Init(platform::Widen(root_ / "ftp").c_str(), TRACE_TO_FILE, u"UBRA"));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComObject<FtpFilter>* object = nullptr;
        ASSERT_EQ(S_OK, CComObject<FtpFilter>::CreateInstance(&object));
        // CreateInstance of a CComObject returns an object nobody holds yet; this assignment takes
        // the first reference, and filter_.Release() in TearDown gives it back.
        filter_ = object;
        firewall_ = fakes::FakeFirewall::Make();
        session_ = fakes::FakeSession::Make();
    }
    void TearDown() override
    {
        filter_.Release();
        firewall_.Release();
        session_.Release();
        CoUninitialize();
        EXPECT_EQ(0, platform::LiveComObjectCount());
        EXPECT_EQ(0, filters::ModuleObjects());
        // Hook events are handed out as task memory that the caller owns. A test that misses a
        // CoTaskMemFree, or a refused call that leaves a block behind, fails here.
        EXPECT_EQ(0, platform::LiveTaskMemBlocks());
        CTracer::Uninit(u"UBRA");
    }
    std::string Log() { return testsupport::ReadFile(root_ / "ftp.log"); }

    CComPtr<IFWXFilter> filter_;
    CComPtr<fakes::FakeFirewall> firewall_;
    CComPtr<fakes::FakeSession> session_;
};

TEST_F(FtpFilterTest, HookEventsOfTheFilterAndOfEachSession)
{
    FwxFilterHookEvents* global = nullptr;
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &global));
    CComPtr<IFWXSessionFilter> sessionFilter;
    FwxFilterHookEvents* perSession = nullptr;
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &perSession));
    // Two separate blocks are expected, because the loop frees both; one shared block would be
    // freed twice.
    EXPECT_NE(global, perSession);
    // The two differ only in the global events: 0 for the filter, 0x100 for the session. The port
    // range and socket events must be the same in both.
    for (const auto& [hooks, globalEvents] : {std::pair{global, 0x0u}, std::pair{perSession, 0x100u}}) {
        EXPECT_EQ(globalEvents, hooks->dwGlobalEvents);
        ASSERT_EQ(1u, hooks->dwNumPortRanges);
        EXPECT_EQ(21, hooks->PortRangeEvents[0].StartPort);
        EXPECT_EQ(21, hooks->PortRangeEvents[0].EndPort);
        // Connections of the NAT source only.
        EXPECT_EQ(0x80000001u, hooks->PortRangeEvents[0].dwSocketEvents);
        CoTaskMemFree(hooks);
    }
    sessionFilter->Detach();
    filter_->FilterShutdown();
    // Read after FilterShutdown, since the shutdown record is looked for as well. The codes are
    // searched as decimal text.
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find(std::to_string(FLT_I_FTP_INIT))) << log;
    EXPECT_NE(std::string::npos, log.find(std::to_string(FLT_I_FTP_SHUTDOWN))) << log;
}

// One filter is taken through its life: attaching fails before FilterInit, works after it, and
// fails again after FilterShutdown. The refused calls in between must not change the state, which
// the successful call after them shows.
TEST_F(FtpFilterTest, TheOrderOfInitAndSessions)
{
    CComPtr<IFWXSessionFilter> sessionFilter;
    FwxFilterHookEvents* hooks = nullptr;
    EXPECT_EQ(E_UNEXPECTED, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    // Neither call with a null argument counts as the initialization, otherwise the valid
    // FilterInit that follows would be refused as a second one.
    EXPECT_EQ(E_INVALIDARG, filter_->FilterInit(nullptr, &hooks));
    EXPECT_EQ(E_INVALIDARG, filter_->FilterInit(firewall_, nullptr));
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &hooks));
    CoTaskMemFree(hooks);
    CComPtr<fakes::FakeFirewall> second = fakes::FakeFirewall::Make();
    // A second initialization is refused even with another firewall, and it leaves no hook events
    // to free.
    EXPECT_EQ(E_UNEXPECTED, filter_->FilterInit(second, &hooks));
    // The first firewall stays: sessions still attach.
    EXPECT_EQ(E_INVALIDARG, filter_->AttachToSession(nullptr, &sessionFilter, &hooks));
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    CoTaskMemFree(hooks);
    sessionFilter->Detach();
    // Emptied here because the pointer's address is passed as an out parameter again below, and
    // CComPtr expects to be empty for that.
    sessionFilter.Release();
    filter_->FilterShutdown();
    EXPECT_EQ(E_UNEXPECTED, filter_->AttachToSession(session_, &sessionFilter, &hooks));
}

TEST_F(FtpFilterTest, ConnectEventsToPort21GetAControlFilterOthersAreDenied)
{
    FwxFilterHookEvents* hooks = nullptr;
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &hooks));
    CoTaskMemFree(hooks);
    CComPtr<IFWXSessionFilter> sessionFilter;
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    CoTaskMemFree(hooks);
    // One row is one event and what must come of it. A denied connection is no error of the
    // handler: port 2121 gives S_OK, nothing attached and one denial. The terminating event is the
    // reverse, E_UNEXPECTED with no denial. record is text the log must contain, or null where
    // none is checked.
    struct Case {
        const char* name;
        DWORD eventType;
        USHORT port;
        bool failAttach;
        HRESULT result;
        bool attached;
        int denied;
        const char* record;
    } const cases[] = {
        {"port 21", fwx_Connect_Tcp, 21, false, S_OK, true, 0, nullptr},
        {"port 2121", fwx_Connect_Tcp, 2121, false, S_OK, false, 1, "Denying the connection with wrong CONTROL_PORT"},
        {"attachment refused", fwx_Connect_Tcp, 21, true, S_OK, false, 1, "Can't attach control filter..."},
        {"a terminating event", fwx_ConnectionTerminating, 21, false, E_UNEXPECTED, false, 0,
         "Unknown firewall event recieved..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(c.port);
        CComPtr<fakes::FakeConnection> connection = fakes::FakeConnection::Make(destination);
        // Makes the fake connection refuse the filter, so the third row reaches the denial
        // although its port is right.
        connection->failAttach = c.failAttach;
        FwxFirewallEvent event{};
        event.EventType = c.eventType;
        // The event holds a bare pointer to the local address, which lives until the end of this
        // pass. The connect parameters are filled in for the terminating event too, so that row
        // differs from the first only in its type.
        event.Parameters.Connect.Address = reinterpret_cast<BYTE*>(&destination);
        event.Parameters.Connect.AddressLength = sizeof destination;
        event.Parameters.Connect.piConnection = connection;
        EXPECT_EQ(c.result, sessionFilter->FirewallEventHandler(&event));
        EXPECT_EQ(c.attached, connection->attached != nullptr);
        if (c.attached) {
            EXPECT_EQ(static_cast<DWORD>(fwx_dfpc_External), connection->priorityClass);
            // The filter has been attached but has had no SetSockets, hence this state.
            EXPECT_EQ("FtpCtrlSocketsNotSet",
                      platform::Narrow(static_cast<ControlFilter*>(connection->attached.p)->State().name()));
            // Alive while the firewall holds it: the module cannot unload.
            EXPECT_LT(0, filters::ModuleObjects());
            // Ends the control filter before the connection holding it goes at the end of the
            // pass; TearDown expects no object to be left.
            connection->attached->Detach();
        }
        EXPECT_EQ(c.denied, connection->denied);
        if (c.record) {
            // The log grows from row to row, but the three texts differ, so an earlier row cannot
            // satisfy a later one.
            EXPECT_NE(std::string::npos, Log().find(c.record)) << Log();
        }
    }
    EXPECT_EQ(E_INVALIDARG, sessionFilter->FirewallEventHandler(nullptr));
    sessionFilter->Detach();
    sessionFilter.Release();
    filter_->FilterShutdown();
}

// Uses the shared library through its two exported functions, not the class built into the test,
// and asks DllCanUnloadNow before, during and after the life of its objects.
TEST(FtpFilterModule, CanUnloadOnlyWhileNoneOfItsObjectsLives)
{
    testsupport::TestRoot root;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RTLD_NOW resolves all symbols here, so a missing one fails the load with a message instead
    // of breaking a later call.
    void* module = dlopen(testsupport::LibraryPath("libubraftp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadNow = HRESULT (*)();
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    const auto canUnloadNow = reinterpret_cast<CanUnloadNow>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow);
    EXPECT_EQ(S_OK, canUnloadNow());
    {
        // The inner scope releases these pointers before the last question and before dlclose. A
        // Release after dlclose would call into code that is no longer mapped.
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, getClassObject(CLSID_FtpFilter, UUIDOF(IClassFactory), reinterpret_cast<void**>(&factory)));
        CComPtr<IFWXFilter> filter;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, UUIDOF(IFWXFilter), reinterpret_cast<void**>(&filter)));
        EXPECT_EQ(S_FALSE, canUnloadNow());
        CComPtr<fakes::FakeFirewall> firewall = fakes::FakeFirewall::Make();
        CComPtr<fakes::FakeSession> session = fakes::FakeSession::Make();
        FwxFilterHookEvents* hooks = nullptr;
        ASSERT_EQ(S_OK, filter->FilterInit(firewall, &hooks));
        CoTaskMemFree(hooks);
        CComPtr<IFWXSessionFilter> sessionFilter;
        ASSERT_EQ(S_OK, filter->AttachToSession(session, &sessionFilter, &hooks));
        CoTaskMemFree(hooks);
        // Filter and factory are both let go, which leaves the session filter as the one object of
        // the module that the test still holds.
        filter->FilterShutdown();
        filter.Release();
        factory.Release();
        // A session filter keeps the module.
        EXPECT_EQ(S_FALSE, canUnloadNow());
        sessionFilter->Detach();
    }
    EXPECT_EQ(S_OK, canUnloadNow());
    dlclose(module);
    CoUninitialize();
}

}  // namespace
