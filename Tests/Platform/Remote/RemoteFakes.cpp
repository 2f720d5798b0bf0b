/*
 * Serves fake scanners to clients and turns each scan request into a verdict delivered later on a
 * sink. A client gets a scanner from the factory, registers a sink for a client id, then passes
 * that id to scanEx, which starts a thread that reads the object through the client's store. One
 * mutex per scanner guards its clients, threads and status. Process-wide, a count of live scanners
 * and an end flag decide when WaitServerEnd returns.
 */
#include "RemoteFakes.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace remotetest {
namespace {

std::mutex g_endLock;
std::condition_variable g_endSignal;
bool g_end = false;
// A stopped server stays up, disconnected, until it is told to end (SIGTERM),
// so that its clients can see the disconnection.
std::atomic<bool> g_stopped{false};

}  // namespace

std::atomic<int>& LiveScanners()
{
    static std::atomic<int> count{0};
    return count;
}

void SignalServerEnd()
{
    std::lock_guard<std::mutex> guard(g_endLock);
    // Set under the lock, so a waiter between testing the flag and going to sleep cannot miss the
    // notification.
    g_end = true;
    g_endSignal.notify_all();
}

bool WaitServerEnd(int milliseconds)
{
    std::unique_lock<std::mutex> guard(g_endLock);
    // True once the end is signalled, even if that came before the wait; false when the time runs
    // out first.
    return g_endSignal.wait_for(guard, std::chrono::milliseconds(milliseconds), [] { return g_end; });
}

FakeScanner::FakeScanner() { ++LiveScanners(); }

FakeScanner::~FakeScanner()
{
    // Destroying a joinable std::thread terminates the process, so running scans are waited for
    // here.
    for (std::thread& scan : scans_) {
        if (scan.joinable()) scan.join();
    }
    for (auto& client : clients_) client.second->Release();
    // With two scanners the first to go leaves 1 and signals nothing; the second leaves 0 and ends
    // the wait, unless stop() came before.
    if (--LiveScanners() == 0 && !g_stopped) SignalServerEnd();
}

HRESULT FakeScanner::registerScannerClient(IScannerMgrEvents* sink, GUID* clientId)
{
    if (!sink || !clientId) return E_POINTER;
    CoCreateGuid(clientId);
    // This reference belongs to the map entry; unregistering or the destructor gives it back.
    sink->AddRef();
    std::lock_guard<std::mutex> guard(lock_);
    clients_[*clientId] = sink;
    return S_OK;
}

HRESULT FakeScanner::unregisterScannerClient(GUID clientId)
{
    IScannerMgrEvents* sink = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = clients_.find(clientId);
        if (it == clients_.end()) return E_INVALIDARG;
        sink = it->second;
        clients_.erase(it);
    }
    // Released outside the lock, so that code run by the release can call back into this scanner
    // without deadlock.
    sink->Release();
    return S_OK;
}

ScanningResultT FakeScanner::Verdict(IObjectStore* store, const GUID& objectId, std::u16string& virusName)
{
    ULONG handle = 0;
    if (FAILED(store->openObject(objectId, accessXLock, &handle))) return sresultScanError;
    ObjectInfoT info{};
    const HRESULT hr = store->getObjectInfo(objectId, &info);
    // Closed before the result is checked, so that a failed query does not leave the object open.
    store->closeObject(&handle);
    if (FAILED(hr)) return sresultScanError;
    std::ifstream file(platform::Narrow(info.physicalName ? info.physicalName : u""), std::ios::binary);
    SysFreeString(info.physicalName);
    if (!file) return sresultScanError;
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (content.find(kEicar) == std::string::npos) return sresultClean;
    virusName = kEicarName;
    return sresultInfected;
}

HRESULT FakeScanner::scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG, GUID* taskId)
{
    if (!store || !taskId) return E_POINTER;
    IScannerMgrEvents* sink = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = clients_.find(clientId);
        if (it == clients_.end()) return E_INVALIDARG;
        sink = it->second;
        // The scan's own reference, taken under the lock: the client may unregister before the
        // verdict arrives.
        sink->AddRef();
    }
    CoCreateGuid(taskId);
    // The thread needs a copy, as the caller's pointer may be gone once this call returns.
    const GUID task = *taskId;
    store->AddRef();
    // Verdicts arrive from a scan thread, as the real scanner's do.
    std::lock_guard<std::mutex> guard(lock_);
    scans_.emplace_back([store, sink, task, objectId] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::u16string name;
        const ScanningResultT result = Verdict(store, objectId, name);
        BSTR virusName = SysAllocString(name.c_str());
        sink->scanningCompleted(task, objectId, result, virusName);
        SysFreeString(virusName);
        sink->Release();
        store->Release();
        CoUninitialize();
    });
    return S_OK;
}

HRESULT FakeScanner::getBasesInfo(ULONG* viruses, ULONG* year, ULONG* month, ULONG* day)
{
    if (!viruses || !year || !month || !day) return E_POINTER;
    *viruses = 4242;
    *year = 2024;
    *month = 5;
    *day = 17;
    return S_OK;
}

HRESULT FakeScanner::setStatus(ScannerStatusT status)
{
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
    return S_OK;
}

HRESULT FakeScanner::getStatus(ScannerStatusT* status)
{
    if (!status) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *status = status_;
    return S_OK;
}

HRESULT FakeScanner::stop()
{
    // Set before disconnecting, because dropping the remote references may destroy the last
    // scanner, whose destructor tests this flag.
    g_stopped = true;
    CoDisconnectObject(static_cast<IScannerMgr*>(this), 0);
    return S_OK;
}

FakeScannerFactory::FakeScannerFactory(bool shared) : shared_(shared ? new FakeScanner : nullptr) {}

FakeScannerFactory::~FakeScannerFactory()
{
    if (shared_) shared_->Release();
}

HRESULT FakeScannerFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (shared_) return shared_->QueryInterface(iid, object);
    auto* scanner = new FakeScanner;
    const HRESULT hr = scanner->QueryInterface(iid, object);
    // Gives up the creator's reference; after a successful query the client's remains.
    scanner->Release();
    return hr;
}

}  // namespace remotetest
