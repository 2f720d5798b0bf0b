// A machine root with the real configuration server, object store and
// history registered in-process, the scripted watchdog and scanner, a clock
// moved by hand and a verdict wait of one second; and the roads that bring a
// fresh web scan context into each of its states.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/WebFilter/RulvaneWebImpl.h"
#include "TestRoot.h"
#include "Fakes/FakeClassFactory.h"
#include "Fakes/FakeScannerMgr.h"
#include "Fakes/FakeWatchdog.h"

namespace webtest {

// The time as the contexts under test see it. Being inline it is one variable for all files that
// include this header, and SetUp does not rewind it, so tests move it relative to its current
// value.
inline DWORD g_now = 1000000;
inline DWORD TestClock() { return g_now; }

// Lets unique_ptr give back the creation reference through Release instead of delete, so a context
// still referenced elsewhere outlives the pointer.
struct ContextRelease {
    void operator()(RulvaneWebImpl* context) const { context->Release(); }
};
using ContextPtr = std::unique_ptr<RulvaneWebImpl, ContextRelease>;

// The announced length must match the ten bytes of kBody. The head itself is 39 bytes with its
// blank line, so both together make 49.
inline const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
inline const std::string kBody = "0123456789";

class WebFilterTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        std::string output;
        const std::string platform = "'" + testsupport::ProgramPath("platform") + "'";
        ASSERT_EQ(testsupport::RunCommand(platform + " regsvr '" + testsupport::LibraryPath("libsettingsserver.so") +
                                              "' '" + testsupport::LibraryPath("libvaultserver.so") + "' '" +
                                              testsupport::LibraryPath("libChronex.so") + "'",
                                          &output, true),
                  0)
            << output;
        // Where no scan was requested no verdict arrives, and nextBlockOut sits out this wait; one
        // second keeps such cases short.
        ASSERT_EQ(testsupport::RunCommand(platform + " reg add 'HKLM\\SOFTWARE\\Vornel\\Ubraweb' /v VerdictWait /t REG_DWORD /d 1 /f",
                                          &output, true),
                  0)
            << output;
        // StoredObjects iterates this folder, and directory_iterator throws when it is missing.
        std::filesystem::create_directories(StoreFolder());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(cfg_.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        scanner_ = fakes::Make<fakes::FakeScannerMgr>();
        // Scans are answered clean during the request unless a test sets another verdict first, so
        // lastBlockIn needs no second thread to deliver one.
        scanner_->VerdictAtOnce(sresultClean);
        watchdog_ = fakes::Make<fakes::FakeWatchdog>(cfg_, scanner_);
        registration_ = std::make_unique<fakes::ClassRegistration>(CLSID_Watchdog, watchdog_, CLSCTX_LOCAL_SERVER);
        RulvaneWebImpl::setClock(TestClock);
    }

    void TearDown() override
    {
        // The clock is set for the class, not for one context, so it is taken back here. The COM
        // pointers below are released by hand because their destructors would run only after
        // CoUninitialize.
        RulvaneWebImpl::setClock(nullptr);
        registration_.reset();
        watchdog_.Release();
        scanner_->DropClients();
        scanner_.Release();
        cfg_.Release();
        CoUninitialize();
    }

    std::string StoreFolder() const { return root_ / "drive_c/ubra/store"; }
    size_t StoredObjects() const
    {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(StoreFolder())) count += entry.is_regular_file();
        return count;
    }

    static RequestInfo Request(const char* host, const char* url)
    {
        RequestInfo info{};
        std::strcpy(info.remoteAddr, "127.0.0.1");
        std::strcpy(info.remoteHost, "127.0.0.1");
        std::strcpy(info.host, host);
        std::strcpy(info.url, url);
        return info;
    }
    static RequestInfo Untrusted() { return Request("example.org", "http://example.org/x"); }
    static RequestInfo Trusted() { return Request("trusted.example", "http://trusted.example/x"); }

    // Changes the default policy in three steps: request the subset for writing, edit it, commit
    // it. The strings stay owned by this function and are freed once addHttpServer has returned.
    // Reach needs this done for trusted.example before it can arrive at WsDirectPump.
    void TrustServer(const char16_t* domain)
    {
        CComPtr<IUnknown> object;
        ASSERT_EQ(cfg_->requestObject(PSS_GroupsPolicies, requestWrite, &object), S_OK);
        CComPtr<IPolicies> policies;
        ASSERT_EQ(object->QueryInterface(UUIDOF(IPolicies), reinterpret_cast<void**>(&policies)), S_OK);
        GUID policy{};
        ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
        ServerInfoT server{};
        server.name = SysAllocString(domain);
        server.type = serverDomain;
        server.domainName = SysAllocString(domain);
        ASSERT_EQ(policies->addHttpServer(policy, server), S_OK);
        SysFreeString(server.name);
        SysFreeString(server.domainName);
        ASSERT_EQ(cfg_->commitObject(policies), S_OK);
    }

    void SkipType(ObjectTypeT type)
    {
        CComPtr<IUnknown> object;
        ASSERT_EQ(cfg_->requestObject(PSS_GroupsPolicies, requestWrite, &object), S_OK);
        CComPtr<IPolicies> policies;
        ASSERT_EQ(object->QueryInterface(UUIDOF(IPolicies), reinterpret_cast<void**>(&policies)), S_OK);
        GUID policy{};
        ASSERT_EQ(policies->getDefaultPolicyID(&policy), S_OK);
        ObjectTypeInfoT info{};
        info.name = SysAllocString(u"skipped");
        info.type = type;
        ASSERT_EQ(policies->addHttpObjectType(policy, info), S_OK);
        SysFreeString(info.name);
        ASSERT_EQ(cfg_->commitObject(policies), S_OK);
    }

    static ContextPtr NewContext() { return ContextPtr(RulvaneWebImpl::Create()); }
    static std::u16string StateOf(RulvaneWebImpl& context) { return context.state().name(); }

    static HRESULT In(RulvaneWebImpl& context, const std::string& bytes)
    {
        return context.nextBlockIn(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()));
    }
    // The room is offered through size, which afterwards holds the number of bytes given. A
    // failing answer yields an empty string, whatever size holds then.
    static HRESULT Out(RulvaneWebImpl& context, std::string* bytes = nullptr, ULONG room = 8196)
    {
        std::string buffer(room, '\0');
        ULONG size = room;
        const HRESULT hr = context.nextBlockOut(reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (bytes != nullptr) bytes->assign(buffer.data(), hr >= 0 ? size : 0);
        return hr;
    }
    // Every byte the context still hands out.
    static std::string Drain(RulvaneWebImpl& context)
    {
        std::string all;
        // The bound keeps a context that goes on answering RULES_S_DATA from hanging the test.
        for (int i = 0; i < 1000; ++i) {
            std::string piece;
            const HRESULT hr = Out(context, &piece);
            // Added before the answer is judged, because a page can come with the final answer,
            // such as RULES_S_COMPLETE, and would otherwise be lost.
            all += piece;
            if (hr != RULES_S_DATA) break;
        }
        return all;
    }

    // Brings a fresh context into the named state by its roads.
    ContextPtr Reach(const std::u16string& state)
    {
        // The roads share one path and leave it at the wanted state: create, open, request,
        // blocks, end. Answers are ignored on the way, so a caller that depends on the state
        // checks StateOf afterwards. An unknown name ends up at the last state,
        // WsComplexPumpCompleted.
        ContextPtr c = NewContext();
        RulvaneWebImpl& x = *c;
        if (state == u"WsConstructed") return c;
        if (state == u"WsHandicappedPump") {
            watchdog_->scannerAnswer = WDOG_E_NOTREADY;
            x.onCreate();
            // Put back at once, so that later opens in the same test find the scanner.
            watchdog_->scannerAnswer = S_OK;
            return c;
        }
        x.onCreate();
        if (state == u"WsCreated") return c;
        x.onOpen();
        if (state == u"WsIdle") return c;
        if (state == u"WsDirectPump" || state == u"WsDirectPumpCompleted") {
            x.onNewRequest(Trusted());
            if (state == u"WsDirectPumpCompleted") x.lastBlockIn();
            return c;
        }
        x.onNewRequest(Untrusted());
        if (state == u"WsBeforePump") return c;
        if (state == u"WsErrorOccured") {
            In(x, "garbage, not a response");
            return c;
        }
        In(x, kHead + kBody);  // the type is known: held in the normal pump
        if (state == u"WsNormalPump") return c;
        if (state == u"WsNormalPumpCompleted") {
            x.lastBlockIn();
            // lastBlockIn alone leaves the state at WsNormalPump. Reading out the first piece
            // takes up the verdict and moves on, with the body still to come.
            Out(x);
            return c;
        }
        g_now += 300;  // the trickle delay is over
        // The switch to the trickle happens when a block arrives, not when the clock moves. 59
        // bytes are known then, far too few for a read-out of full size.
        In(x, kBody);
        if (state == u"WsComplexPump") return c;
        x.lastBlockIn();
        if (state == u"WsComplexPumpScanRunning") return c;
        Out(x);
        return c;  // WsComplexPumpCompleted
    }

    CComPtr<ICfgMgr> cfg_;
    CComPtr<fakes::FakeScannerMgr> scanner_;
    CComPtr<fakes::FakeWatchdog> watchdog_;
    std::unique_ptr<fakes::ClassRegistration> registration_;
};

}  // namespace webtest
