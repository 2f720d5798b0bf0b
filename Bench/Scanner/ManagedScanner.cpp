/*
 * Runs the scanner manager in-process and turns its asynchronous verdicts into a timed round. The
 * constructor registers the server libraries, then the scripted settings objects, and only then
 * creates the store and the manager, polling until the manager reports ready. Scan queues every
 * object with a new sink and blocks until that sink has counted one verdict per object. The sink's
 * counters are shared between the waiting thread and whichever thread delivers a verdict, so one
 * mutex guards them all.
 */
#include "ManagedScanner.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Interfaces/Settings.h"
#include "Fakes/FakeWatchdog.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Base/Strings.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace scannerbench {

using Clock = std::chrono::steady_clock;

namespace {

// Ends the process through std::exit, which does not unwind the stack: the destructor of a
// ManagedScanner still in use does not run.
[[noreturn]] void Fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "%s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::exit(1);
}

void Register(const char* library)
{
    if (FAILED(testsupport::RegisterServerLibrary(library))) {
        std::fprintf(stderr, "cannot register %s\n", library);
        std::exit(1);
    }
}

}  // namespace

// Counts the verdicts of a round; the round is over with its last verdict.
class ManagedScanner::CountingSink : public fakes::FakeObject<IScannerMgrEvents> {
public:
    // Has to run before the first object is queued, because it zeroes the counts and would drop
    // verdicts that had already arrived.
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
        // Equality wakes the waiter once, on the verdict that completes the round: with 400
        // expected, the 400th.
        if (++arrived_ == expected_) done_.notify_all();
        return S_OK;
    }
    // Returns false on timeout, with the partial counts still copied out. The predicate is tested
    // before sleeping, so verdicts that all came early are not missed, and an expected count of 0
    // returns at once.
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

    const auto config = fakes::Make<fakes::FakeCfgMgr>();
    config->Model().basesFolder = platform::Widen(basesFolder);
    config->Model().tempFolder = platform::Widen(tempFolder);
    config->Model().storeFolder = platform::Widen(storeFolder);
    config->Model().threadCount = threads;
    config->Model().scanOptions = static_cast<ULONG>(scanOptions);
    // Room for 1,048,576 entries, since Scan queues the whole corpus without waiting for verdicts.
    config->Model().queueSize = 1u << 20;
    const auto watchdog = fakes::Make<fakes::FakeWatchdog>(config);
    classes_.push_back(std::make_unique<fakes::ClassRegistration>(
        CLSID_Watchdog, static_cast<IUnknown*>(static_cast<IWatchdog*>(watchdog))));
    classes_.push_back(
        std::make_unique<fakes::ClassRegistration>(CLSID_CfgMgr, static_cast<IUnknown*>(static_cast<ICfgMgr*>(config))));
    // A failed registration shows only in its Result, so each is checked before anything is
    // created that may look these classes up.
    for (const auto& registration : classes_) {
        if (FAILED(registration->Result())) Fail("CoRegisterClassObject", registration->Result());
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
        // The five minutes count from before the manager's creation, not from the first poll.
        if (Clock::now() - start > std::chrono::minutes(5)) Fail("waiting for the scanner manager", E_FAIL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    readySeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
}

ManagedScanner::~ManagedScanner()
{
    // Stopped while the store and the registered settings objects still exist; the registrations
    // go last, after the manager's reference is released.
    if (manager_) manager_->stop();
    manager_.Release();
    store_.Release();
    classes_.clear();
}

RoundT ManagedScanner::Scan(const std::vector<GUID>& objects)
{
    auto sink = fakes::Make<CountingSink>();
    sink->Expect(objects.size());
    const auto start = Clock::now();
    for (const GUID& object : objects) {
        GUID task{};
        const HRESULT hr = manager_->scanExQ(store_, sink, object, 0, &task);
        if (FAILED(hr)) Fail("scanExQ", hr);
    }
    RoundT round;
    if (!sink->Wait(&round, std::chrono::seconds(600))) Fail("waiting for the verdicts", E_FAIL);
    // Replaces the zero the sink left in seconds; the time covers queueing as well as scanning.
    round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return round;
}

}  // namespace scannerbench
