// The scanner manager in this process, over the real scan engine and the real
// object store (both registered in the benchmark's machine root), with
// scripted configuration and watchdog objects that give it its settings. One
// manager per process: its class factory is a singleton.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Fakes/FakeCfgMgr.h"
#include "Fakes/FakeClassFactory.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Platform/Com/Com.h"
#include "ScanRound.h"

namespace scannerbench {

class ManagedScanner {
public:
    // Failures end the benchmark.
    ManagedScanner(const std::string& basesFolder, const std::string& tempFolder, const std::string& storeFolder,
                   unsigned threads, unsigned long scanOptions);
    ~ManagedScanner();
    ManagedScanner(const ManagedScanner&) = delete;
    ManagedScanner& operator=(const ManagedScanner&) = delete;

    // Seconds from the manager's creation until it was ready.
    double ReadySeconds() const { return readySeconds_; }
    // Every object queued at once, as clients do; the round ends with the
    // last verdict.
    RoundT Scan(const std::vector<GUID>& objects);

private:
    class CountingSink;

    std::vector<std::unique_ptr<fakes::ClassRegistration>> classes_;
    CComPtr<IObjectStore> store_;
    CComPtr<IScannerMgr> manager_;
    double readySeconds_ = 0;
};

}  // namespace scannerbench
