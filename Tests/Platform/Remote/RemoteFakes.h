// Small COM objects for the tests of calls between processes: a scanner that
// reads objects through its client's object store and reports on the
// client's sink from a thread of its own, an object store over files, and a
// sink that records what it is told.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Reference counting for one interface (and IUnknown).
template <class Interface>
class SimpleObject : public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != UUIDOF(Interface)) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~SimpleObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// Live fake scanners of this process; the server ends when the last goes.
std::atomic<int>& LiveScanners();

class FakeScanner final : public SimpleObject<IScannerMgr> {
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
class FakeScannerFactory final : public SimpleObject<IClassFactory> {
public:
    explicit FakeScannerFactory(bool shared = false);
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    ~FakeScannerFactory() override;
    FakeScanner* shared_ = nullptr;
};

// Objects as files in a folder.
class FileStore final : public SimpleObject<IObjectStore> {
public:
    explicit FileStore(std::string folder);
    HRESULT createObject(ULONG type, GUID* id) override;
    HRESULT deleteObject(GUID id) override;
    HRESULT openObject(GUID id, AccessTypeT access, ULONG* handle) override;
    HRESULT closeObject(ULONG* handle) override;
    HRESULT getObjectInfo(GUID id, ObjectInfoT* info) override;
    HRESULT Init(BSTR) override { return S_OK; }
    void write(const GUID& id, const std::string& content);
    std::atomic<int> infoCalls{0};

private:
    std::string path(const GUID& id) const;
    std::string folder_;
    std::mutex lock_;
    ULONG nextHandle_ = 1;
};

struct Verdict {
    GUID taskId{};
    GUID objectId{};
    ScanningResultT result = sresultUnknown;
    std::u16string virusName;
};

class RecordingSink final : public SimpleObject<IScannerMgrEvents> {
public:
    HRESULT scanningCompleted(GUID taskId, GUID objectId, ScanningResultT result, BSTR virusName) override;
    bool waitFor(size_t count, int milliseconds);
    std::vector<Verdict> verdicts();

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Verdict> verdicts_;
};

}  // namespace remotetest
