// A scanner manager in a fresh machine root, with the scripted engine
// registered in place of the real one, and a scripted watchdog,
// configuration server and object store registered in the test process.
#pragma once

#include <map>
#include <string>

#include "Fakes/FakeCfgMgr.h"
#include "Fakes/FakeClassFactory.h"
#include "Fakes/FakeObjectStore.h"
#include "Fakes/FakeScannerSink.h"
#include "Fakes/FakeWatchdog.h"
#include "Interfaces/Scanner.h"
#include "TestRoot.h"
#include "WaitUntil.h"

namespace scannertest {

using fakes::Verdict;
using Sink = fakes::FakeScannerSink;

class ScannerTest : public testsupport::PlatformTest {
protected:
    void SetUp() override;
    // The engine registered in the root: the scripted one unless a test says otherwise.
    virtual bool ScriptedEngine() const { return true; }
    void TearDown() override;

    // Before the manager is made: the counters are registered, so that the
    // manager binds them.
    void EnableCounters();
    // Each counter's value by its name, as `platform perf` prints them.
    std::map<std::string, unsigned long long> ReadCounters();

    void WriteScript(const std::string& text);
    // Creates the manager (the singleton of this process).
    IScannerMgr* Manager();
    bool WaitReady(int milliseconds = 20000);
    // A task for an object of the given content, answered to `sink`.
    GUID ScanQ(const std::string& content, Sink* sink, ULONG option = 0);
    GUID ScanEx(const std::string& content, const GUID& client, ULONG option = 0);

    // The scripted engine's exports.
    std::string EngineLog();
    void ReleaseHeld();
    bool WaitHeld(int count, int milliseconds = 20000);
    bool WaitInitHeld(int milliseconds = 20000);
    int Violations();

    std::string bases_, temp_, storeDir_;
    // The settings the manager reads (its own and the store's subsets).
    std::shared_ptr<fakes::CfgModel> cfg_;
    CComPtr<fakes::FakeObjectStore> store_;
    CComPtr<IScannerMgr> mgr_;

private:
    template <class Fn>
    Fn EngineExport(const char* name);
    HMODULE scanner_ = nullptr;
    HMODULE engine_ = nullptr;
    HMODULE counters_ = nullptr;
    std::unique_ptr<fakes::ClassRegistration> watchdogClass_;
    std::unique_ptr<fakes::ClassRegistration> storeClass_;
    size_t threadsAtStart_ = 0;
};

// Counter names of the slots that the scanner writes.
extern const char* const kSlotNames[11];
extern const char* const kKilobytesName;  // the 64-bit slot 1

}  // namespace scannertest
