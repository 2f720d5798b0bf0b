// CRulvane: the rules object of one FTP download. The transfer is kept in one
// object of the object store (the FTP data buffer); while it arrives all but
// the last threshold bytes may go on, once it is complete everything is held
// and scanned (unless the server is trusted), and the verdict releases the
// rest or is told to the filter, which answers the client itself.
#pragma once

#include "Configuration/Configuration/ConfigFtp.h"
#include "Interfaces/Rules.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Interfaces/Watchdog.h"
#include "Kernel/BusinessRules/ObjectGuard.h"
#include "Platform/Com/Com.h"
#include "Protocol/Protocol/FtpParser.h"

class CRulvane : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<CRulvane, &CLSID_Rulvane>,
                 public IRulvane,
                 public IScannerMgrEvents {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CRulvane)
    BEGIN_COM_MAP(CRulvane)
    COM_INTERFACE_ENTRY(IRulvane)
    COM_INTERFACE_ENTRY(IScannerMgrEvents)
    END_COM_MAP()

    void FinalRelease();

    // IRulvane
    HRESULT init(ProtocolT protocol, IRulvaneEvents* pRulvaneEvents, BSTR bsClient, BSTR bsServer) override;
    HRESULT shutdown() override;
    HRESULT nextBlockIn(ULONG size, ULONG length, BYTE* buffer, VARIANT_BOOL bLastBlock) override;
    HRESULT nextBlockOut(ULONG size, ULONG* pLength, BYTE* buffer) override;
    HRESULT getState(ULONG* pState, BSTR* pTextDesc) override;

    // IScannerMgrEvents
    HRESULT scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult,
                              BSTR virusName) override;

    // For tests: the flags word.
    ULONG Flags();

private:
    using Guard = ObjectGuard;

    HRESULT Acquire(BSTR client, BSTR server);
    HRESULT OnComplete();
    // Sets vstateDataReady and tells the sink when output became available;
    // clears it when there is none.
    void TestOutput();
    void ReleaseAll();

    CComPtr<IWatchdog> m_watchdog;
    CComPtr<IObjectStore> m_objectStore;
    ConfigFtp m_config;
    CComPtr<IRulvaneEvents> m_sink;
    CComPtr<IScannerMgr> m_scanner;
    GUID m_clientId{};
    FtpParser m_buffer;
    GUID m_objectUnderScan{};
    GUID m_taskUnderScan{};
    ULONG m_flags = 0;
};
