// A scripted scanner manager as a client of the scanner meets it: it records
// the registrations and the scans, and answers each scan with a task whose
// verdict the test delivers itself (or with a verdict given from within the
// scan call, before it returns, when scripted so). Registrations and scans
// can be made to fail.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeObject.h"
#include "Interfaces/Scanner.h"

namespace fakes {

struct ScanCall {
    CComPtr<IObjectStore> store;
    GUID clientId{};
    GUID objectId{};
    ULONG option = 0;
    GUID taskId{};
};

class FakeScannerMgr final : public FakeObject<IScannerMgr> {
public:
    HRESULT registerScannerClient(IScannerMgrEvents* events, GUID* clientId) override;
    HRESULT unregisterScannerClient(GUID clientId) override;
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore* store, GUID clientId, GUID objectId, ULONG option, GUID* taskId) override;
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT) override { return E_NOTIMPL; }
    HRESULT getStatus(ScannerStatusT*) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return E_NOTIMPL; }
    HRESULT stop() override { return E_NOTIMPL; }
    HRESULT setScanOption() override { return E_NOTIMPL; }

    // Script.
    // What registerScannerClient answers from now on (S_OK registers).
    void AnswerRegistrations(HRESULT hr);
    // What scanEx answers from now on (S_OK gives a task).
    void AnswerScans(HRESULT hr);
    // A verdict that every later scan gets from within scanEx; none: the test
    // delivers each one.
    void VerdictAtOnce(std::optional<ScanningResultT> result, std::u16string virus = u"Test.Virus");

    // Calls the registered sinks with a verdict for scan `index`, as the
    // scanner's thread would; or for any task and object.
    HRESULT Verdict(size_t index, ScanningResultT result, const char16_t* virus = nullptr);
    HRESULT VerdictFor(const GUID& task, const GUID& object, ScanningResultT result,
                       const char16_t* virus = nullptr);
    // Lets go of every registered sink, as a scanner that went away does: a
    // client that never unregistered holds this fake through its sink.
    void DropClients();

    // Inspection.
    std::vector<ScanCall> Scans();
    size_t ScanCount();
    bool WaitScans(size_t count, int timeoutMs);
    // Clients registered now, and the calls of each kind so far.
    size_t Registered();
    int Registrations();
    int Unregistrations();

private:
    ~FakeScannerMgr() override = default;

    std::mutex lock_;
    std::condition_variable scanned_;
    HRESULT registerAnswer_ = S_OK;
    HRESULT scanAnswer_ = S_OK;
    std::optional<ScanningResultT> verdictAtOnce_;
    std::u16string virusAtOnce_;
    std::vector<ScanCall> scans_;
    std::vector<std::pair<GUID, CComPtr<IScannerMgrEvents>>> clients_;
    int registrations_ = 0;
    int unregistrations_ = 0;
};

}  // namespace fakes
