// Scripted stand-ins for the servers that the watchdog creates: the shared
// fakes' configuration server (with the databases folder) and object store,
// and a scanner manager whose reload and stop can be held back or made to
// fail; the creation of each can be held back or made to fail. Each is registered in the test's process under the real
// server's CLSID, so the watchdog creates it as it would the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Fakes/FakeCfgMgr.h"
#include "Fakes/FakeObjectStore.h"
#include "Gate.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

namespace wdogtest {

using testsupport::Gate;

// How one scripted server's creation goes.
struct CreationScript {
    Gate gate;
    std::atomic<HRESULT> result{S_OK};
    std::atomic<int> created{0};
};

struct Script {
    CreationScript cfgMgr;
    CreationScript scannerMgr;
    CreationScript objectStore;

    // The configuration server's settings (the databases folder, subset 104).
    std::shared_ptr<fakes::CfgModel> cfg = std::make_shared<fakes::CfgModel>();

    // The scanner manager's reload and stop.
    Gate reload;
    std::atomic<HRESULT> reloadResult{S_OK};
    std::atomic<int> reloads{0};
    Gate stopGate;
    std::atomic<int> stops{0};
    std::atomic<int> stopsEnded{0};
    std::atomic<HRESULT> scanOptionResult{S_OK};
    std::atomic<int> scanOptionCalls{0};
};

// Registers the three scripted classes in this process (CoRegisterClassObject)
// and revokes them again.
class ScriptedRegistration {
public:
    explicit ScriptedRegistration(std::shared_ptr<Script> script);
    ~ScriptedRegistration();
    ScriptedRegistration(const ScriptedRegistration&) = delete;
    ScriptedRegistration& operator=(const ScriptedRegistration&) = delete;

    // Only the classes asked for; a class left out is not registered at all.
    HRESULT Register(bool cfgMgr, bool scannerMgr, bool objectStore);

private:
    std::shared_ptr<Script> script_;
    std::vector<DWORD> cookies_;
};

// A scripted object store of its own, for setObjectStore.
HRESULT MakeObjectStore(IObjectStore** store);

}  // namespace wdogtest
