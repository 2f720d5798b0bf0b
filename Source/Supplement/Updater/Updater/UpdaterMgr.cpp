/*
 * Runs updates on request: a run reads the settings through the configuration interfaces, binds
 * the signature checker, expands the folders and hands the result to the engine, which does the
 * actual work. The busy flag keeps doUpdate and rollbackBases from overlapping, while stopUpdate
 * works without it so that it can reach a run in progress. init has to supply both interfaces
 * first. When the automatic server fails, the same settings are tried with the sites from the
 * local settings file, one after another, until one succeeds.
 */
#include "UpdaterMgr.h"

#include <cstdio>

#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "UpdateDescription.h"
#include "UpdateFolderOps.h"
#include "UpdaterTrace.h"

namespace {

constexpr const WCHAR* kSourceTag = u"UBRA";

// The BSTRs of a proxy record, freed however the reading ends.
struct ProxyRecord {
    // Zeroed so that the destructor is correct even if the record was never filled; SysFreeString
    // ignores null.
    UpdaterProxyT value{};
    ~ProxyRecord()
    {
        SysFreeString(value.proxyName);
        SysFreeString(value.userName);
        SysFreeString(value.password);
        SysFreeString(value.isaUserName);
        SysFreeString(value.isaPassword);
    }
};

// A null BSTR counts as an empty one: SysStringLen gives 0 for it. The strings built here
// therefore reach the engine as non-null pointers, which its Init demands.
std::u16string Text(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// The text with its %VARIABLES% expanded. A result that does not fit the
// bound is refused rather than cut: a shortened folder is another folder.
HRESULT Expand(const std::u16string& text, std::u16string& expanded)
{
    WCHAR buffer[CUpdaterMgr::kExpandedChars + 1] = {};
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer, CUpdaterMgr::kExpandedChars + 1);
    if (needed == 0) return UpdaterSystemError(TRACE_LOCATION(), GetLastError(), text);
    // The returned size includes the terminator, so a result of exactly kExpandedChars characters
    // needs kExpandedChars + 1 and still fits.
    if (needed > CUpdaterMgr::kExpandedChars + 1)
        return UpdaterError(TRACE_LOCATION(), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), text);
    // Written last, after the final use of the input, so a caller may pass the same string as both
    // arguments, as RunOnce does. On failure the string keeps its old value.
    expanded = buffer;
    return S_OK;
}

// A preparation step that failed: its own code, then UPD_E_CONNECT.
HRESULT PreparationFailed(const CTraceLocation& location, HRESULT code)
{
    UpdaterError(location, code);
    return UpdaterError(location, UPD_E_CONNECT);
}

// Asks the configuration for one subset with read access and converts it to the interface that the
// caller's pointer names. A success that delivers no object is turned into E_POINTER, so that the
// query is not made on a null pointer.
template <class T>
HRESULT RequestSubset(ICfgMgr* cfgMgr, ULONG subset, CComPtr<T>& out)
{
    CComPtr<IUnknown> object;
    HRESULT hr = cfgMgr->requestObject(subset, requestRead, &object);
    if (SUCCEEDED(hr) && !object) hr = E_POINTER;
    if (SUCCEEDED(hr)) hr = object.QueryInterface(&out);
    return hr;
}

}  // namespace

CUpdaterMgr::CUpdaterMgr()
{
    CTracer::Init(u"updater", TRACE_TO_EVENTLOG, kSourceTag);
    char agent[260];
    std::snprintf(agent, sizeof agent, kUserAgentFormat, kUserAgentNumber);
    m_userAgent = platform::Widen(agent);
}

CUpdaterMgr::~CUpdaterMgr() { CTracer::Uninit(kSourceTag); }

HRESULT CUpdaterMgr::init(IUnknown* unkCfg, IUnknown* unkSignChecker)
{
    if (!unkCfg || !unkSignChecker) return UpdaterError(TRACE_LOCATION(), UPD_E_ARG);
    m_unkCfg = unkCfg;
    m_unkSignChecker = unkSignChecker;
    // A stop asked for before this call is forgotten; one asked for between init and doUpdate
    // still applies to that run.
    m_stopRequested = false;
    return S_OK;
}

HRESULT CUpdaterMgr::stopUpdate()
{
    // The busy flag stays with the run until it has ended: clearing it here
    // would let a second run start on the same engine while the first is
    // still finishing.
    m_stopRequested = true;
    // The flag has to be set before the engine is told. The engine's Init overwrites its stop
    // state, and InitEngine then looks at the flag to restore it; in the reverse order, a request
    // arriving around Init could be lost.
    return m_engine.Stop();
}

HRESULT CUpdaterMgr::rollbackBases()
{
    if (InterlockedCompareExchange(&m_busy, 1, 0) != 0) return UpdaterError(TRACE_LOCATION(), UPD_E_BUSY);
    // The engine refuses unless its latest run made a backup. Each successful Init resets that
    // mark, so after several site tries the last one decides.
    const HRESULT hr = m_engine.Rollback();
    InterlockedExchange(&m_busy, 0);
    return hr;
}

HRESULT CUpdaterMgr::doUpdate()
{
    // 1. One run at a time; the flag is cleared on every way out of a run.
    if (InterlockedCompareExchange(&m_busy, 1, 0) != 0) return UpdaterError(TRACE_LOCATION(), UPD_E_BUSY);
    const HRESULT hr = RunOnce();
    // Cleared while the busy flag is still held: after its release another run could start, and
    // this line would wipe out a stop meant for that run.
    m_stopRequested = false;
    InterlockedExchange(&m_busy, 0);
    return hr;
}

// Collects everything a run needs. Each call is made only if those before it succeeded, so the
// first failure is the one returned, and the strings in the result are filled only after all calls
// have succeeded. The BSTRs belong to local owners, which free them on the early return too.
HRESULT CUpdaterMgr::ReadSettings(RunSettings& s)
{
    CComPtr<ICfgMgr> cfgMgr;
    HRESULT hr = m_unkCfg.QueryInterface(&cfgMgr);
    CComPtr<IUpdaterCfg> updaterCfg;
    CComPtr<IScanMgrCfg> scannerCfg;
    if (SUCCEEDED(hr)) hr = RequestSubset(cfgMgr, PSS_Updater, updaterCfg);
    if (SUCCEEDED(hr)) hr = RequestSubset(cfgMgr, PSS_ScannerMgr, scannerCfg);
    CComBSTR serverUrl, updateFolder, basesFolder, tempFolder, backupFolder, indexFileName;
    ProxyRecord proxy;
    if (SUCCEEDED(hr)) hr = updaterCfg->getSource(&s.source);
    if (SUCCEEDED(hr)) hr = updaterCfg->getServerUrl(&serverUrl);
    if (SUCCEEDED(hr)) hr = updaterCfg->getUpdateFolder(&updateFolder);
    if (SUCCEEDED(hr)) hr = updaterCfg->getProxy(&proxy.value);
    if (SUCCEEDED(hr)) hr = scannerCfg->getBasesFolder(&basesFolder);
    if (SUCCEEDED(hr)) hr = updaterCfg->getTempFolder(&tempFolder);
    if (SUCCEEDED(hr)) hr = updaterCfg->getBackupFolder(&backupFolder);
    if (SUCCEEDED(hr)) hr = updaterCfg->getIndexFileName(&indexFileName);
    if (FAILED(hr)) return hr;
    s.serverUrl = Text(serverUrl);
    s.updateFolder = Text(updateFolder);
    s.basesFolder = Text(basesFolder);
    s.tempFolder = Text(tempFolder);
    s.backupFolder = Text(backupFolder);
    s.indexFileName = Text(indexFileName);
    s.proxyName = Text(proxy.value.proxyName);
    s.proxyPort = proxy.value.proxyPort;
    s.proxyUser = Text(proxy.value.userName);
    s.proxyPassword = Text(proxy.value.password);
    // Packs three switches into one number: a proxy with passive FTP gives 0x1 | 0x8 = 9, and none
    // of them gives 0.
    s.optionFlags = (proxy.value.useProxy ? 0x1u : 0u) | (proxy.value.useIsaProxy ? 0x2u : 0u) |
                    (proxy.value.passiveFtp ? 0x8u : 0u);
    return S_OK;
}

// Prepares the engine for exactly one Run, so it is needed again before every further try. The
// text pointers are only borrowed, since the engine's Init copies the texts; the checker's address
// is kept, so m_checker has to outlive the engine's use of it.
HRESULT CUpdaterMgr::InitEngine(const RunSettings& s, LONG mode, const std::u16string& source)
{
    UpdateEngine::Settings settings;
    settings.mode = mode;
    settings.basesFolder = s.basesFolder.c_str();
    settings.backupFolder = s.backupFolder.c_str();
    settings.tempFolder = s.tempFolder.c_str();
    settings.source = source.c_str();
    settings.proxyName = s.proxyName.c_str();
    settings.proxyPort = s.proxyPort;
    settings.proxyUser = s.proxyUser.c_str();
    settings.proxyPassword = s.proxyPassword.c_str();
    settings.indexFileName = s.indexFileName.c_str();
    settings.checker = &m_checker;
    settings.userAgent = m_userAgent.c_str();
    settings.optionFlags = s.optionFlags;
    const HRESULT hr = m_engine.Init(settings);
    if (FAILED(hr)) return PreparationFailed(TRACE_LOCATION(), hr);
    // A stop asked for before this initialisation still holds.
    if (Stopped()) m_engine.Stop();
    return S_OK;
}

HRESULT CUpdaterMgr::RunOnce()
{
    // 2.
    if (!m_unkCfg) return UpdaterError(TRACE_LOCATION(), UPD_E_NOCONFIG);
    if (!m_unkSignChecker) return UpdaterError(TRACE_LOCATION(), UPD_E_NOSIGNCHECK);
    // 3. The settings.
    RunSettings settings;
    HRESULT hr = ReadSettings(settings);
    if (FAILED(hr)) return PreparationFailed(TRACE_LOCATION(), hr);
    // 4. The source decides the mode.
    LONG mode = 0;
    std::u16string source;
    // Both server kinds run in the same mode with the configured address; they differ only after a
    // failure, when just the automatic one goes on to the update sites.
    switch (settings.source) {
    case sourceAutoServer:
    case sourceGivenServer:
        mode = UpdateEngine::modeInternet;
        source = settings.serverUrl;
        break;
    case sourceFolder:
        mode = UpdateEngine::modeFolder;
        source = settings.updateFolder;
        break;
    default:
        return UpdaterError(TRACE_LOCATION(), UPD_E_SOURCE);
    }
    // 5. The signature checker.
    CComPtr<ISignCheckFacade> signCheck;
    hr = m_unkSignChecker.QueryInterface(&signCheck);
    // Bound before InitEngine, because the engine checks files through m_checker as soon as it
    // runs.
    if (SUCCEEDED(hr)) hr = m_checker.Bind(signCheck);
    if (FAILED(hr)) return PreparationFailed(TRACE_LOCATION(), hr);
    // 7. The folders and the source, expanded.
    hr = Expand(source, source);
    if (SUCCEEDED(hr)) hr = Expand(settings.basesFolder, settings.basesFolder);
    if (SUCCEEDED(hr)) hr = Expand(settings.backupFolder, settings.backupFolder);
    if (SUCCEEDED(hr)) hr = Expand(settings.tempFolder, settings.tempFolder);
    if (FAILED(hr)) return PreparationFailed(TRACE_LOCATION(), hr);
    // 9., 10. One run from the source.
    hr = InitEngine(settings, mode, source);
    if (FAILED(hr)) return hr;
    hr = m_engine.Run();
    if (FAILED(hr)) {
        // Recorded here because the next step overwrites hr, and the reason for the first failure
        // would be gone.
        UpdaterError(TRACE_LOCATION(), hr, source);
        // 11. The update sites, for the automatic server only.
        hr = settings.source == sourceAutoServer && !Stopped() ? TrySites(settings) : UPD_E_ALLFAILED;
        if (Stopped()) hr = UPD_W_STOPPED;
        if (FAILED(hr)) return UpdaterError(TRACE_LOCATION(), hr);
    }
    // 12.
    UpdaterInfo(TRACE_LOCATION(), UPD_S_UPDATED);
    return UPD_S_UPDATED;
}

// Expects the settings already expanded by RunOnce, since the path below is built straight from
// the databases folder. Sites are taken in list order, without regard to weight or region.
HRESULT CUpdaterMgr::TrySites(const RunSettings& settings)
{
    std::vector<UpdateSite> sites;
    std::u16string indexName, indexPath;
    const std::u16string path = UpdateFolderOps::Join(settings.basesFolder,
                                                      std::u16string(UpdateFolderOps::kSettingsFileName));
    HRESULT hr = UpdateDescription::ReadSettings(path, sites, indexName, indexPath);
    // S_FALSE passes this test with an empty list; the loop then does nothing and the answer is
    // UPD_E_ALLFAILED.
    if (FAILED(hr)) return hr;
    for (const UpdateSite& site : sites) {
        // A stop request ends the tries too.
        if (Stopped()) return UPD_W_STOPPED;
        UpdaterInfo(TRACE_LOCATION(), UPD_I_TRYSITE, site.url);
        // A site that cannot be prepared is passed over and does not end the search.
        if (FAILED(InitEngine(settings, UpdateEngine::modeInternet, site.url))) continue;
        hr = m_engine.Run();
        if (SUCCEEDED(hr)) return hr;
        UpdaterError(TRACE_LOCATION(), hr, site.url);
    }
    return UPD_E_ALLFAILED;
}
