// CScanEngine: the anti-virus engine object. init loads the databases into one
// compiled engine that every scan thread uses at once; checkFile and cureFile
// scan (the engine cannot cure: cureFile reports what it found and leaves the
// file as it is); uninit waits for running scans and unloads the databases.
#pragma once

#include <memory>
#include <shared_mutex>

#include "ClamEngine.h"
#include "Interfaces/ScanEngine.h"
#include "Platform/Com/Com.h"

class CScanEngine : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<CScanEngine, &CLSID_ScanEngine>,
                    public IScanEngine {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CScanEngine)
    BEGIN_COM_MAP(CScanEngine)
    COM_INTERFACE_ENTRY(IScanEngine)
    END_COM_MAP()

    HRESULT init(const WCHAR* tempFolder, const WCHAR* basesFolder, ULONG threadCount, ULONG queueSize) override;
    HRESULT checkFile(BSTR filePath, EngineOptionsT* options, ULONG_PTR reserved1, EngineResultT* result,
                      ULONG_PTR reserved2) override;
    HRESULT cureFile(BSTR filePath, ULONG_PTR reserved1, EngineOptionsT* options, ULONG_PTR reserved2,
                     EngineResultT* result, ULONG_PTR reserved3) override;
    HRESULT getBasesInfo(EngineBasesInfoT* info) override;
    HRESULT uninit() override;

    // Every scan is bounded by this time, whatever the caller asks for.
    static constexpr unsigned kScanTimeMs = 600000;
    // The engine's settings key under HKEY_LOCAL_MACHINE, read by init.
    static constexpr const WCHAR* kSettingsKey = u"SOFTWARE\\Vornel\\ScanEngine";

private:
    HRESULT Scan(BSTR filePath, EngineOptionsT* options, EngineResultT* result);

    std::shared_mutex lock_;  // scans share it; init and uninit own it
    std::unique_ptr<scanengine::CClamEngine> engine_;
};
