// Scripted stand-ins for the servers that the watchdog creates: a
// configuration server that answers the databases folder, a scanner manager
// whose creation, reload and stop can be held back or made to fail, and an
// object store. Each is registered in the test's process under the real
// server's CLSID, so the watchdog creates it as it would the real one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

namespace wdogtest {

// A gate that callers pass when it is open and wait at while it is closed
// (bounded, so that a broken test cannot hang). Counts who reached it.
class Gate {
public:
    void Close();
    void Open();
    // Marks the arrival, then waits until open; false when the bound passed.
    bool Pass(std::chrono::milliseconds bound = std::chrono::seconds(60));
    // Waits until `count` callers have arrived.
    bool WaitArrivals(int count, std::chrono::milliseconds bound = std::chrono::seconds(20));
    int Arrivals();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrivals_ = 0;
};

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

    // The databases folder setting.
    std::mutex lock;
    std::u16string basesFolder;
    HRESULT basesFolderResult = S_OK;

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
