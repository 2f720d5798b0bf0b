// The scanner of the tests of calls between processes: it reads objects
// through its client's object store and reports on the client's sink from a
// thread of its own. The store and the sink are the shared fakes'.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Fakes/FakeObject.h"
#include "Fakes/FakeObjectStore.h"
#include "Fakes/FakeScannerSink.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Platform/Windows.h"

namespace remotetest {

// {8D1E5A3C-6B2F-4C7A-9E41-0F3B2D6C8A15}: the fake scanner's class.
inline constexpr CLSID CLSID_FakeScanner = platform::MakeGuid("{8D1E5A3C-6B2F-4C7A-9E41-0F3B2D6C8A15}");
// The same server started so that its access list admits nobody running the tests.
inline constexpr CLSID CLSID_GuardedScanner = platform::MakeGuid("{8D1E5A3C-6B2F-4C7A-9E41-0F3B2D6C8A16}");

inline const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const char16_t kEicarName[] = u"EICAR-Test-File";

// Live fake scanners of this process; the server ends when the last goes.
std::atomic<int>& LiveScanners();

class FakeScanner final : public fakes::FakeObject<IScannerMgr> {
public:
    FakeScanner();
    HRESULT registerScannerClient(IScannerMgrEvents* sink, GUID* clientId) override;
    HRESULT unregisterScannerClient(GUID clientId) override;
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG option, GUID* taskId) override;
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG* viruses, ULONG* year, ULONG* month, ULONG* day) override;
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT status) override;
    HRESULT getStatus(ScannerStatusT* status) override;
    HRESULT updateBases() override { return S_OK; }
    // Cuts every remote client; the server then waits to be ended.
    HRESULT stop() override;
    HRESULT setScanOption() override { return S_OK; }
    // Scans on the calling thread (for the benchmark's comparison).
    static ScanningResultT Verdict(IObjectStore* store, const GUID& objectId, std::u16string& virusName);

private:
    ~FakeScanner() override;
    std::mutex lock_;
    std::map<GUID, IScannerMgrEvents*, platform::GuidLess> clients_;
    std::vector<std::thread> scans_;
    ScannerStatusT status_ = sstatusCheck;
};

// Set by FakeScanner::stop; the server waits for it.
void SignalServerEnd();
bool WaitServerEnd(int milliseconds);

// Makes a scanner per request, or (shared) hands out one scanner that lives
// as long as the factory, as the real scanner manager is one per process.
class FakeScannerFactory final : public fakes::FakeObject<IClassFactory> {
public:
    explicit FakeScannerFactory(bool shared = false);
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~FakeScannerFactory() override;
    FakeScanner* shared_ = nullptr;
};

}  // namespace remotetest
