/*
 * Fetches the scanner's settings over COM, one configuration subset at a time. Each reader opens
 * its subset through OpenSubset, asks the returned interface for values and passes the settings
 * out only after its own reads have succeeded, so a caller's settings survive a failed read
 * unchanged. Nothing is cached: each call connects to the watchdog anew.
 */
#include "ScannerSettings.h"

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Com/ComBstr.h"
#include "ScannerTrace.h"

namespace scanner {

// `iid` must match the interface type behind `out`, since the callers' casts hide a mismatch; on
// success the caller owns the reference.
HRESULT CScannerConfig::OpenSubset(LPCWSTR method, ULONG subset, REFIID iid, void** out)
{
    *out = nullptr;
    CComPtr<IWatchdog> watchdog;
    HRESULT hr = CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_ALL, IID_IWatchdog, reinterpret_cast<void**>(&watchdog));
    if (FAILED(hr) || !watchdog) {
        SCANNER_FAILURE(method, COM_E_WATCHDOG);
        return COM_E_WATCHDOG;
    }
    CComPtr<ICfgMgr> cfgMgr;
    hr = watchdog->requestCfgMgr(&cfgMgr);
    if (FAILED(hr) || !cfgMgr) {
        SCANNER_FAILURE(method, COM_E_CFGMGR);
        return COM_E_CFGMGR;
    }
    CComPtr<IUnknown> object;
    hr = cfgMgr->requestObject(subset, requestRead, &object);
    // A success code with no object becomes a failure here, so the QueryInterface below never goes
    // through a null pointer.
    if (SUCCEEDED(hr) && !object) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
    if (FAILED(hr)) SCANNER_TRACE_ERROR(hr);
    return hr;
}

HRESULT CScannerConfig::Read(ScannerSettingsT& settings, ULONG volatile* queueLimit)
{
    CComPtr<IScanMgrCfg> cfg;
    HRESULT hr = OpenSubset(u"IvrxInit", PSS_ScannerMgr, IID_IScanMgrCfg, reinterpret_cast<void**>(&cfg));
    if (FAILED(hr)) return hr;
    ScannerSettingsT read = settings;
    CComBSTR bases, temp;
    hr = cfg->getBasesFolder(&bases);
    if (SUCCEEDED(hr)) hr = cfg->getTempFolder(&temp);
    if (SUCCEEDED(hr)) hr = cfg->getQueueSize(&read.engineQueueSize);
    // A size of 0 publishes a limit of 1024, 2000 publishes 2000; engineQueueSize itself keeps the
    // 0. A later failure does not take the new limit back.
    if (SUCCEEDED(hr)) InterlockedExchange(queueLimit, read.engineQueueSize == 0 ? kDefaultQueueLimit : read.engineQueueSize);
    if (SUCCEEDED(hr)) hr = cfg->getThreadCount(&read.threadCount);
    HRESULT optionsResult = S_OK;
    // Kept apart because the folder read below reuses hr: a success code other than S_OK from
    // getScanOptions still reaches the caller.
    if (SUCCEEDED(hr)) hr = optionsResult = cfg->getScanOptions(&read.scanOptions);
    if (FAILED(hr)) {
        SCANNER_TRACE_ERROR(hr);
        return hr;
    }
    // The store's folder bounds what may be scanned, so it is read with the rest.
    hr = ReadStoreFolder(u"IvrxInit", read.storeFolder);
    if (FAILED(hr)) return hr;
    read.basesFolder = std::u16string(bases.view());
    read.tempFolder = std::u16string(temp.view());
    // No scan thread at all would leave every queued scan waiting for ever.
    if (read.threadCount == 0) read.threadCount = kDefaultThreadCount;
    // The setting sizes the process: a mistyped count must not start
    // thousands of threads, each with its stack and an engine context.
    if (read.threadCount > kMaxThreadCount) read.threadCount = kMaxThreadCount;
    // Past the last read that can fail. A thread count of 0 has become 8 by now, and 1000 has
    // become 256.
    settings = read;
    return optionsResult;
}

HRESULT CScannerConfig::ReadStoreFolder(LPCWSTR method, std::u16string& folder)
{
    CComPtr<IObjectStoreCfg> storeCfg;
    HRESULT hr = OpenSubset(method, PSS_Store, IID_IObjectStoreCfg, reinterpret_cast<void**>(&storeCfg));
    if (FAILED(hr)) return hr;
    CComBSTR store;
    hr = storeCfg->getStoreFolder(&store);
    if (FAILED(hr)) {
        SCANNER_TRACE_ERROR(hr);
        return hr;
    }
    folder = std::u16string(store.view());
    return hr;
}

HRESULT CScannerConfig::ReadScanOptions(ULONG& options)
{
    CComPtr<IScanMgrCfg> cfg;
    HRESULT hr = OpenSubset(u"setScanOption", PSS_ScannerMgr, IID_IScanMgrCfg, reinterpret_cast<void**>(&cfg));
    if (FAILED(hr)) return hr;
    // Read into a local so that `options` keeps its old value when the getter fails.
    ULONG value = 0;
    hr = cfg->getScanOptions(&value);
    if (FAILED(hr)) {
        SCANNER_TRACE_ERROR(hr);
        return hr;
    }
    options = value;
    return hr;
}

}  // namespace scanner
