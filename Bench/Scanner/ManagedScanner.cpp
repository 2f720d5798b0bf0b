#include "ManagedScanner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Base/Strings.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace scannerbench {

using Clock = std::chrono::steady_clock;
using namespace scannertest;

namespace {

[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::exit(1);
}

void Register(const char* library)
{
    HMODULE module = LoadLibraryW(platform::Widen(testsupport::LibraryPath(library)).c_str());
    auto reg = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    const HRESULT hr = reg ? reg() : E_FAIL;
    if (FAILED(hr)) {
        std::fprintf(stderr, "cannot register %s\n", library);
        std::exit(1);
    }
}

}  // namespace

// Counts the verdicts of a round; the round is over with its last verdict.
class ManagedScanner::CountingSink : public TestObject<IScannerMgrEvents> {
public:
    void Expect(size_t count)
    {
        std::lock_guard<std::mutex> guard(lock_);
        round_ = {};
        expected_ = count;
        arrived_ = 0;
    }
    HRESULT scanningCompleted(GUID, GUID, ScanningResultT result, BSTR) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (result == sresultClean) ++round_.clean;
        else if (result == sresultInfected) ++round_.infected;
        else ++round_.other;
        if (++arrived_ == expected_) done_.notify_all();
        return S_OK;
    }
    bool Wait(RoundT* round, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> guard(lock_);
        const bool all = done_.wait_for(guard, limit, [this] { return arrived_ >= expected_; });
        *round = round_;
        return all;
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    RoundT round_;
    size_t expected_ = 0;
    size_t arrived_ = 0;
};

ManagedScanner::ManagedScanner(const std::string& basesFolder, const std::string& tempFolder,
                               const std::string& storeFolder, unsigned threads, unsigned long scanOptions)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (const char* library : {"libScanner.so", "libScanEngine.so", "libvaultserver.so"}) Register(library);

    config_ = Make<TestConfig>();
    config_->bases = platform::Widen(basesFolder);
    config_->temp = platform::Widen(tempFolder);
    config_->store = platform::Widen(storeFolder);
    config_->threads = threads;
    config_->options = scanOptions;
    config_->queueSize = 1u << 20;
    auto watchdog = Make<TestWatchdog>(static_cast<ICfgMgr*>(config_));
    auto watchdogFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<IWatchdog*>(watchdog)));
    auto configFactory = Make<TestClassFactory>(static_cast<IUnknown*>(static_cast<ICfgMgr*>(config_)));
    for (auto [clsid, factory] : {std::pair{&CLSID_Watchdog, watchdogFactory.p}, std::pair{&CLSID_CfgMgr, configFactory.p}}) {
        DWORD cookie = 0;
        const HRESULT hr = CoRegisterClassObject(*clsid, static_cast<IClassFactory*>(factory), CLSCTX_ALL,
                                                 REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(hr)) Fail("CoRegisterClassObject", hr);
        cookies_.push_back(cookie);
    }
    // The client's own object store, as the business rules make one.
    HRESULT hr = CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER, IID_IObjectStore,
                                  reinterpret_cast<void**>(&store_));
    if (FAILED(hr)) Fail("creating the object store", hr);
    const auto start = Clock::now();
    hr = CoCreateInstance(CLSID_ScannerMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IScannerMgr,
                          reinterpret_cast<void**>(&manager_));
    if (FAILED(hr)) Fail("creating the scanner manager", hr);
    // The manager reads its settings and loads the engine on a thread of its
    // own; polled, as a client that finds it not ready asks again.
    while (manager_->isReady() != S_OK) {
        if (Clock::now() - start > std::chrono::minutes(5)) Fail("waiting for the scanner manager", E_FAIL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    readySeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
}

ManagedScanner::~ManagedScanner()
{
    if (manager_) manager_->stop();
    manager_.Release();
    store_.Release();
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    config_.Release();
}

RoundT ManagedScanner::Scan(const std::vector<GUID>& objects)
{
    auto sink = Make<CountingSink>();
    sink->Expect(objects.size());
    const auto start = Clock::now();
    for (const GUID& object : objects) {
        GUID task{};
        const HRESULT hr = manager_->scanExQ(store_, sink, object, 0, &task);
        if (FAILED(hr)) Fail("scanExQ", hr);
    }
    RoundT round;
    if (!sink->Wait(&round, std::chrono::seconds(600))) Fail("waiting for the verdicts", E_FAIL);
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return round;
}

}  // namespace scannerbench
