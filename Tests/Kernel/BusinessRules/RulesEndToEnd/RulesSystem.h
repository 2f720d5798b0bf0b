// An installed system in a machine root of the test's own, as the rules
// objects meet it in the filter's process: the service registered (started
// by the first activation of the watchdog), every server and marshal
// library, the module Rulvane, and either libclamav with the tests' own
// databases or the scripted engine with a script the test writes.
#pragma once

#include <map>
#include <string>

#include "ConfigEdits.h"
#include "FilterHarness.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "SystemInstall.h"
#include "TestRoot.h"

namespace rulestest {

class RulesSystem : public testsupport::PlatformTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The scripted engine in place of libclamav, with its script.
    void UseScriptedEngine(const std::string& script);
    // The configuration server of this machine (the service's file), in this process.
    CComPtr<ICfgMgr> Settings();

    // A connection through a rules object made by COM from the module.
    std::unique_ptr<FilterHarness> Connection(const std::u16string& server = u"192.0.2.7:80");
    // Pushes one request and its response, and pumps until the response is
    // out or the client's side ended.
    void Exchange(FilterHarness& connection, const std::string& request, const std::string& response,
                  size_t responses = 1, size_t block = 8192);

    // Counter values by slot, as `platform perf` collects them.
    std::map<int, unsigned long long> Counters();
    // Files left below the object store's folder.
    size_t StoreObjects();
    // Starts the service (by activating the watchdog) and waits until its
    // scanner is ready; made connections wait for it themselves.
    void WaitServiceReady();
    void StopService();
    bool ServiceRunning();

    endtoend::SystemInstall install_{root_};
    bool com_ = false;
    bool ready_ = false;
};

}  // namespace rulestest
