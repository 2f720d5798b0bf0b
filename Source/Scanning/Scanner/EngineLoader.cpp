// CScannerMgr: the deferred initialisation and the loading of the engine,
// which every reload repeats.
#include "Common/Codes/ResultCodes.h"
#include "Common/CritSectionLock.h"
#include "Common/FailureDebugLine.h"
#include "ScannerMgr.h"
#include "ScannerTrace.h"

using namespace scanner;

namespace {
// The engine's answers for databases it cannot use.
constexpr HRESULT kEngineNoBases = static_cast<HRESULT>(0x8004025Cu);
constexpr HRESULT kEngineBadBases = static_cast<HRESULT>(0x8004025Du);
constexpr HRESULT kEngineOldBases = static_cast<HRESULT>(0x8004025Eu);
}  // namespace

DWORD WINAPI CScannerMgr::DefferedInit(LPVOID parameter)
{
    auto* self = static_cast<CScannerMgr*>(parameter);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        SCANNER_FAILURE(u"DefferedInit", COM_E_COINIT);
        return 0;
    }
    const HRESULT hr = self->IvrxInit();
    {
        CCritSectionLock guard(self->lock_);
        if (self->State() != stateStopped) {
            self->reloadThread_ = CreateThread(nullptr, 0, &CScannerMgr::UpdateBaseThread, self, 0, nullptr);
        }
    }
    if (FAILED(hr)) SCANNER_DEBUG_LINE(u"DefferedInit", hr);
    CoUninitialize();
    return 0;
}

HRESULT CScannerMgr::IvrxInit()
{
    ScannerSettingsT settings;
    {
        CCritSectionLock guard(lock_);
        settings = settings_;
    }
    const HRESULT read = CScannerConfig::Read(settings, &queueLimit_);
    if (FAILED(read)) return read;
    {
        CCritSectionLock guard(lock_);
        settings_ = settings;
    }
    storeGuard_.SetFolder(settings.storeFolder);
    return LoadEngine(settings, read);
}

HRESULT CScannerMgr::LoadEngine(const ScannerSettingsT& settings, HRESULT optionsResult)
{
    // While a reload fails, tasks must not reach an engine that is going or
    // that failed: the status says so before the engines change.
    const bool reload = State() == stateReady;
    CComPtr<IScanEngine> engine;
    HRESULT hr = CoCreateInstance(CLSID_ScanEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IScanEngine,
                                  reinterpret_cast<void**>(&engine));
    if (FAILED(hr) || !engine) {
        SCANNER_TRACE_ERROR(SCAN_E_ENGINE_CREATE);
        if (reload) SetStatusValue(sstatusError);
        engine_.Replace(nullptr);
        return SCAN_E_ENGINE_CREATE;
    }
    hr = engine->init(settings.tempFolder.c_str(), settings.basesFolder.c_str(), settings.threadCount,
                      settings.engineQueueSize);
    HRESULT failure = S_OK;
    if (hr == E_FAIL) {
        SCANNER_TRACE_ERROR(SCAN_E_ENGINE_INIT);
        failure = E_FAIL;
    } else if (hr == E_INVALIDARG) {
        SCANNER_TRACE_ERROR(SCAN_E_ENGINE_ARG);
        failure = E_INVALIDARG;
    } else if (hr == kEngineNoBases || hr == kEngineBadBases || hr == kEngineOldBases) {
        SCANNER_TRACE_ERROR(SCAN_E_BASES);
        failure = hr;
    }
    if (FAILED(failure) && reload) SetStatusValue(sstatusError);
    if (State() == stateStopped) return SCAN_E_NOTREADY;  // a stopped manager takes no engine
    // The new engine goes in; the old one is uninitialised when its last scan ends.
    engine_.Replace(engine);
    if (FAILED(failure)) return failure;

    CCritSectionLock guard(lock_);
    if (State() == stateStopped) return SCAN_E_NOTREADY;  // a stopped manager stays stopped
    if (scanThreadCount_ == 0) StartScanThreads();
    SetStatusValue(sstatusCheck);
    InterlockedExchange(&state_, stateReady);
    return optionsResult;
}

HRESULT CScannerMgr::StartScanThreads()
{
    // Under lock_: stop() reads the count under it.
    for (ULONG i = 0; i < settings_.threadCount; ++i) {
        const DWORD error = scanThreads_.Create(&CScannerMgr::ScanThread, this);
        if (error != 0) {
            DebugSystemErrorLine(u"CScannerMgr", u"StartScanThreads", __LINE__, error);
            continue;
        }
        ++scanThreadCount_;
    }
    return scanThreadCount_ > 0 ? S_OK : SCAN_E_THREAD;
}
