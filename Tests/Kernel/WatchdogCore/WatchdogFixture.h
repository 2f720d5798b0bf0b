// A fixture for the watchdog in this process: a machine root of its own, the
// multithreaded apartment, the tracer writing into the root, the scripted
// servers, and the watchdog made through its singleton class factory, as the
// service makes it. At the end every COM object and external lock of the
// test must be gone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Kernel/Watchdog/Watchdog/Watchdog1.h"
#include "ScriptedServers.h"
#include "TestRoot.h"

namespace wdogtest {

class WatchdogTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        baseline_ = platform::LiveComObjectCount();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Initialised first, the tracer writes here and not beside the test
        // program; the watchdog's own initialisation then finds it open.
        ASSERT_EQ(CTracer::Init(platform::Widen(root_ / "watchdog_kernel.log").c_str(), 0x02, u"UBRA"), S_OK);
    }
    void TearDown() override
    {
        Destroy();
        registration_.reset();
        CTracer::Uninit(u"UBRA");
        CoUninitialize();
        EXPECT_EQ(platform::LiveComObjectCount(), baseline_);
        EXPECT_EQ(platform::ExternalLockCount(), 0u);
    }

    void Register(bool cfgMgr = true, bool scannerMgr = true, bool objectStore = true)
    {
        registration_ = std::make_unique<ScriptedRegistration>(script_);
        ASSERT_EQ(registration_->Register(cfgMgr, scannerMgr, objectStore), S_OK);
    }
    // The class object, as the service registers it, and the one watchdog.
    void Start()
    {
        ASSERT_EQ(CWatchdog::_ClassFactoryCreatorClass::CreateInstance(
                      reinterpret_cast<void*>(&CWatchdog::_CreatorClass::CreateInstance), IID_IClassFactory,
                      reinterpret_cast<void**>(&factory_)),
                  S_OK);
        ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IWatchdog, reinterpret_cast<void**>(&watchdog_)), S_OK);
    }
    // Releasing the class object destroys the watchdog.
    void Destroy()
    {
        watchdog_.Release();
        factory_.Release();
    }
    CWatchdog* Object() { return static_cast<CWatchdog*>(watchdog_.p); }
    // Returns when the start-up has ended, as every waiting client does.
    void WaitStartup()
    {
        CComPtr<IObjectStore> store;
        watchdog_->requestObjectStore(&store);
    }
    // The tracer's event-log records with this code.
    std::vector<platform::EventRecord> Records(HRESULT code)
    {
        std::vector<platform::EventRecord> all, chosen;
        platform::ReadEventLog("Application", all);
        for (auto& record : all) {
            if (record.source == "UBRA" && record.eventId == static_cast<DWORD>(code)) chosen.push_back(record);
        }
        return chosen;
    }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    std::unique_ptr<ScriptedRegistration> registration_;
    CComPtr<IClassFactory> factory_;
    CComPtr<IWatchdog> watchdog_;
    long baseline_ = 0;
};

}  // namespace wdogtest
