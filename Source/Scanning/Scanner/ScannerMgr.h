// CScannerMgr: the one scanner manager of the process. Clients register an
// event sink, queue scan tasks for objects of their object store, and get each
// verdict on their sink from a scan thread. The engine is loaded by a deferred
// initialisation and reloaded on request by the reload thread.
#pragma once

#include <cstring>
#include <map>
#include <mutex>

#include "Common/CritSection.h"
#include "Common/ThreadGroup.h"
#include "Common/Win32Event.h"
#include "EngineSlot.h"
#include "Interfaces/ScanEngine.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Platform/Com/Com.h"
#include "ScanCounters.h"
#include "ScanQueue.h"
#include "ScannerSettings.h"
#include "StoreFolderGuard.h"

namespace scanner {

// Client ids ordered by their 16 bytes in memory order, as unsigned bytes.
struct GuidBytesLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};

enum ManagerStateT : LONG { stateNew = 0, stateInitialising = 1, stateReady = 2, stateStopped = 3 };

}  // namespace scanner

class CScannerMgr : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CScannerMgr, &CLSID_ScannerMgr>,
                    public IScannerMgr {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_CLASSFACTORY_SINGLETON(CScannerMgr)
    DECLARE_NOT_AGGREGATABLE(CScannerMgr)
    BEGIN_COM_MAP(CScannerMgr)
    COM_INTERFACE_ENTRY(IScannerMgr)
    END_COM_MAP()

    CScannerMgr();
    ~CScannerMgr();
    HRESULT FinalConstruct();

    // IScannerMgr
    HRESULT registerScannerClient(IScannerMgrEvents* pScannerMgrEvents, GUID* pScannerClientID) override;
    HRESULT unregisterScannerClient(GUID ScannerClientID) override;
    HRESULT scan(GUID ScannerClientID, GUID objectID, ULONG option, GUID* pScannerTaskID) override;
    HRESULT scanEx(IObjectStore* pObjectStore, GUID ScannerClientID, GUID objectID, ULONG option,
                   GUID* pScannerTaskID) override;
    HRESULT scanExQ(IObjectStore* pObjectStore, IScannerMgrEvents* pScannerMgrEvents, GUID objectID, ULONG option,
                    GUID* pScannerTaskID) override;
    HRESULT getBasesInfo(ULONG* dwOfViruses, ULONG* dwYear, ULONG* dwMonth, ULONG* dwDay) override;
    HRESULT isReady() override;
    HRESULT setStatus(ScannerStatusT status) override;
    HRESULT getStatus(ScannerStatusT* pStatus) override;
    HRESULT updateBases() override;
    HRESULT stop() override;
    HRESULT setScanOption() override;

private:
    // Construction and the deferred initialisation (ScannerMgr.cpp, EngineLoader.cpp).
    HRESULT InitInternal();
    static DWORD WINAPI DefferedInit(LPVOID parameter);
    HRESULT IvrxInit();
    HRESULT LoadEngine(const scanner::ScannerSettingsT& settings, HRESULT optionsResult);
    HRESULT StartScanThreads();
    // The reload thread (UpdateBaseThread.cpp).
    static DWORD WINAPI UpdateBaseThread(LPVOID parameter);
    void ReloadLoop();
    void EndBackgroundThreads();

    // Queueing and the scan threads (ScanThread.cpp).
    HRESULT QueueTask(scanner::ScanTaskPtr task, LPCWSTR method);
    static DWORD WINAPI ScanThread(LPVOID parameter);
    void ScanLoop();
    void WorkTask(scanner::ScanTaskPtr task);
    bool ScanObject(const scanner::ScanTask& task, ScanningResultT& verdict, CComBSTR& virusName);
    bool OpenAndLocate(const scanner::ScanTask& task, CComBSTR& physicalName);
    HRESULT NotifyScanMgrEvent(IScannerMgrEvents* sink, const scanner::ScanTask& task, ScanningResultT verdict,
                               BSTR virusName);
    void StopScanThreads();
    void AnswerLeftovers();

    LONG State() const { return __atomic_load_n(&state_, __ATOMIC_SEQ_CST); }
    ScannerStatusT Status() const { return static_cast<ScannerStatusT>(__atomic_load_n(&status_, __ATOMIC_SEQ_CST)); }
    void SetStatusValue(ScannerStatusT status) { InterlockedExchange(&status_, static_cast<LONG>(status)); }

    CCritSection lock_;
    volatile LONG state_ = scanner::stateNew;
    std::map<GUID, CComPtr<IScannerMgrEvents>, scanner::GuidBytesLess> clients_;
    CComPtr<IObjectStore> ownStore_;
    scanner::CEngineSlot engine_;
    scanner::ScannerSettingsT settings_;
    scanner::CScanCounters counters_;
    volatile LONG status_ = sstatusCheck;
    CWin32Event reloadRequest_{FALSE, FALSE};
    CWin32Event reloadDone_{FALSE, FALSE};
    scanner::CScanQueue queue_;
    CThreadGroup scanThreads_;
    LONG scanThreadCount_ = 0;  // under lock_
    volatile ULONG queueLimit_ = scanner::kDefaultQueueLimit;
    scanner::CStoreFolderGuard storeGuard_;
    // Kept (not closed at once) so that destruction can wait for them.
    HANDLE initThread_ = nullptr;
    HANDLE reloadThread_ = nullptr;   // under lock_
    volatile LONG reloadRunning_ = 0;
    std::mutex stopMutex_;  // one stop at a time
};
