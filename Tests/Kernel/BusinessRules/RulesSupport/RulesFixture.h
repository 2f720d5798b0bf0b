// A machine root with the real configuration server, object store and scan
// history registered, a scripted watchdog and scanner manager in this
// process, and a clock the test moves: the rules objects of rulvane_core run
// here against them.
#pragma once

#include <memory>
#include <string>

#include "ConfigEdits.h"
#include "FilterHarness.h"
#include "ManualClock.h"
#include "RealServers.h"
#include "ScriptedServers.h"

namespace rulestest {

class RulesFixture : public RealServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new HTTP rules object (one reference, the caller's).
    CComPtr<IRulvaneEx> NewHttpRules();
    CComPtr<IRulvane> NewFtpRules();
    // A harness driving a new HTTP rules object, initialised for a client
    // and a server.
    std::unique_ptr<FilterHarness> Connection(const std::u16string& server = u"192.0.2.7:80",
                                              const std::u16string& client = u"10.0.0.1");

    // Objects of the store's files below the store folder that still exist.
    size_t StoreObjects();

    CComPtr<ICfgMgr> cfg_;
    fakes::FakeScannerMgr* scanner_ = nullptr;
    fakes::FakeWatchdog* watchdog_ = nullptr;
    std::unique_ptr<fakes::ClassRegistration> registration_;
    std::unique_ptr<ManualClock> clock_;
};

}  // namespace rulestest
