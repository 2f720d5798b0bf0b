// The scanner's event sink of a web scan context, and what the context holds
// for its verdicts: the servers of the service (watchdog, scanner manager,
// history), the scanner client's registration, the object being scanned and
// its verdict, announced by an auto-reset event. Every field is guarded by
// the context's (re-entrant) lock. The reference count is not: the scanner
// takes and drops references on the sink from its own threads while a
// context thread may hold the lock in a call to the scanner.
#pragma once

#include <atomic>
#include <string>

#include "Common/CritSection.h"
#include "Interfaces/History.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"

class EventsImpl : public IScannerMgrEvents {
public:
    // Verdicts of the response being scanned.
    enum Verdict : LONG { verdictNone = 0, verdictPass = 1, verdictCured = 2, verdictInfected = 3, verdictUnknown = 4 };

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT result, BSTR virusName) override;

    // The context's own life cycle (called by the states).
    virtual HRESULT init();
    virtual HRESULT open();
    virtual HRESULT uninit();
    virtual HRESULT close();

protected:
    EventsImpl() = default;
    virtual ~EventsImpl();

    CCritSection lock_;
    std::atomic<ULONG> refs_{0};
    HANDLE event_ = nullptr;
    GUID fileBeingScanned_{};
    std::string url_;
    std::string virusName_;
    LONG verdict_ = verdictNone;
    BYTE infected_ = 0;
    CComPtr<IWatchdog> watchdog_;
    CComPtr<IScannerMgr> scanner_;
    GUID clientId_{};
    CComPtr<IChronex> history_;
};
