// The HTTP filter and its session filters against a scripted firewall: the
// hook events it hands out, the order of FilterInit and AttachToSession, and
// which connect events get a data filter.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "DataFilter.h"
#include "Fakes/FakeFirewall.h"
#include "HttpFilter.h"
#include "TestRoot.h"

namespace {

// Holds a filter that has not had FilterInit yet; each test makes that call itself, because the
// order of the calls is part of what is tested.
class HttpFilterTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComObject<HttpFilter>* object = nullptr;
        ASSERT_EQ(S_OK, CComObject<HttpFilter>::CreateInstance(&object));
        // CreateInstance hands back an object without a reference. This assignment takes the first
        // one, so the release in TearDown destroys the filter unless something else still holds
        // it.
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
        // The hook events are task memory that belongs to the caller. A test that forgets to free
        // one of them fails here.
        EXPECT_EQ(0, platform::LiveTaskMemBlocks());
    }

    CComPtr<IFWXFilter> filter_;
    CComPtr<fakes::FakeFirewall> firewall_;
    CComPtr<fakes::FakeSession> session_;
};

TEST_F(HttpFilterTest, HookEventsOfTheFilterAndOfEachSession)
{
    FwxFilterHookEvents* global = nullptr;
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &global));
    CComPtr<IFWXSessionFilter> sessionFilter;
    FwxFilterHookEvents* perSession = nullptr;
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &perSession));
    // Both blocks must name the same single port range and socket events; only the global events
    // differ, none for the filter and 0x100 for a session.
    for (const auto& [hooks, globalEvents] : {std::pair{global, 0x0u}, std::pair{perSession, 0x100u}}) {
        EXPECT_EQ(globalEvents, hooks->dwGlobalEvents);
        ASSERT_EQ(1u, hooks->dwNumPortRanges);
        EXPECT_EQ(80, hooks->PortRangeEvents[0].StartPort);
        EXPECT_EQ(80, hooks->PortRangeEvents[0].EndPort);
        EXPECT_EQ(0xC0000001u, hooks->PortRangeEvents[0].dwSocketEvents);
        CoTaskMemFree(hooks);
    }
    sessionFilter->Detach();
    filter_->FilterShutdown();
}

// Walks through the life of the filter: no session before FilterInit, none after FilterShutdown.
// The refused null firewall leaves no trace, since the proper FilterInit after it still succeeds.
TEST_F(HttpFilterTest, TheOrderOfInitAndSessions)
{
    CComPtr<IFWXSessionFilter> sessionFilter;
    FwxFilterHookEvents* hooks = nullptr;
    EXPECT_EQ(E_UNEXPECTED, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    EXPECT_EQ(E_INVALIDARG, filter_->FilterInit(nullptr, &hooks));
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &hooks));
    // Freed at once, because the next successful call stores a new block in the same variable.
    CoTaskMemFree(hooks);
    CComPtr<fakes::FakeFirewall> second = fakes::FakeFirewall::Make();
    EXPECT_EQ(FLT_E_INTERNAL, filter_->FilterInit(second, &hooks));
    // The first firewall stays: sessions still attach.
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    CoTaskMemFree(hooks);
    sessionFilter->Detach();
    // Emptied because its address is passed again below: CComPtr expects to be null there, and an
    // old pointer would be overwritten without a release.
    sessionFilter.Release();
    filter_->FilterShutdown();
    EXPECT_EQ(E_UNEXPECTED, filter_->AttachToSession(session_, &sessionFilter, &hooks));
}

TEST_F(HttpFilterTest, ConnectEventsToPort80GetADataFilterOthersAreDenied)
{
    FwxFilterHookEvents* hooks = nullptr;
    ASSERT_EQ(S_OK, filter_->FilterInit(firewall_, &hooks));
    CoTaskMemFree(hooks);
    CComPtr<IFWXSessionFilter> sessionFilter;
    ASSERT_EQ(S_OK, filter_->AttachToSession(session_, &sessionFilter, &hooks));
    CoTaskMemFree(hooks);
    // denied counts the refusals seen by the connection. Port 8080 gives S_OK with one refusal:
    // turning a connection away is a handled event, not an error. The unknown event is an error
    // and leaves the connection alone, neither attached nor denied.
    struct Case {
        const char* name;
        DWORD eventType;
        USHORT port;
        bool failAttach;
        HRESULT result;
        bool attached;
        int denied;
    } const cases[] = {
        {"port 80", fwx_Connect_Tcp, 80, false, S_OK, true, 0},
        {"port 8080", fwx_Connect_Tcp, 8080, false, S_OK, false, 1},
        {"attachment refused", fwx_Connect_Tcp, 80, true, S_OK, false, 1},
        {"a terminating event is unknown here", fwx_ConnectionTerminating, 80, false, E_UNEXPECTED, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event carries only a pointer to this address, which therefore has to live until the
        // handler returns.
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(c.port);
        CComPtr<fakes::FakeConnection> connection = fakes::FakeConnection::Make(destination);
        connection->failAttach = c.failAttach;
        FwxFirewallEvent event{};
        event.EventType = c.eventType;
        event.Parameters.Connect.Address = reinterpret_cast<BYTE*>(&destination);
        event.Parameters.Connect.AddressLength = sizeof destination;
        event.Parameters.Connect.piConnection = connection;
        EXPECT_EQ(c.result, sessionFilter->FirewallEventHandler(&event));
        EXPECT_EQ(c.attached, connection->attached != nullptr);
        // The filter is attached but not yet pumping: its state stays at initialised until someone
        // calls SetSockets, which this test never does.
        if (c.attached) {
            EXPECT_EQ(static_cast<DWORD>(fwx_dfpc_External), connection->priorityClass);
            EXPECT_EQ("HttpStateInitialized",
                      platform::Narrow(static_cast<DataFilter*>(connection->attached.p)->State().name()));
            // Alive while the firewall holds it: the module cannot unload.
            EXPECT_LT(0, filters::ModuleObjects());
            // Nothing else here ends the data filter. It is detached by hand so that it can go
            // with the connection and leave the counts in TearDown at zero.
            connection->attached->Detach();
        }
        EXPECT_EQ(c.denied, connection->denied);
    }
    EXPECT_EQ(E_INVALIDARG, sessionFilter->FirewallEventHandler(nullptr));
    sessionFilter->Detach();
    sessionFilter.Release();
    filter_->FilterShutdown();
}

}  // namespace
