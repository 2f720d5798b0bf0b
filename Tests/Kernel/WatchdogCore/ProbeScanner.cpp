// A scripted scanner manager as an in-process server, registered under the
// scanner's CLSID in a test's machine root, so that the real ubrasvc loads it
// as it would the real one. Its script is read from the registry (values of
// the class key's subkey "Script"):
//   FailCreate  an HRESULT that the creation answers instead of an object;
//   StopMs      how long stop takes;
//   Probe       1: while it is being created, a probe thread asks the
//               watchdog of this process for its servers; 2: the probe also
//               calls stop and asks again afterwards.
// What happens is marked in the event log under the source "WdogProbe".
#include <chrono>
#include <cstdio>
#include <string>

#include "Interfaces/Watchdog.h"
#include "Platform/Windows.h"
#include "WaitUntil.h"

namespace {

constexpr const WCHAR* kScriptKey = u"CLSID\\{F333D243-52AE-450E-B927-7B0A458465FA}\\Script";

void Mark(const std::string& text)
{
    HANDLE source = RegisterEventSourceW(nullptr, u"WdogProbe");
    const std::u16string wide = platform::Widen(text);
    LPCWSTR strings[1] = {wide.c_str()};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSourceW(source);
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

DWORD ScriptValue(LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kScriptKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        value = 0;
    RegCloseKey(key);
    return value;
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

HANDLE g_cfgMgrAnswered = nullptr;

// The watchdog's class object is registered right after the watchdog is
// made, so the first requests may come before it: retried for a while.
HRESULT FindWatchdog(CComPtr<IWatchdog>& watchdog)
{
    HRESULT hr = E_FAIL;
    testsupport::WaitUntil([&] { return SUCCEEDED(hr = watchdog.CoCreateInstance(CLSID_Watchdog, nullptr,
                                                                                CLSCTX_INPROC_SERVER)); },
                           std::chrono::seconds(5));
    return hr;
}

DWORD WINAPI Probe(LPVOID parameter)
{
    const DWORD mode = static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CComPtr<IWatchdog> watchdog;
        HRESULT hr = FindWatchdog(watchdog);
        Mark("watchdog " + Hex(hr));
        if (SUCCEEDED(hr)) {
            CComPtr<ICfgMgr> cfgMgr;
            Mark("requestCfgMgr " + Hex(watchdog->requestCfgMgr(&cfgMgr)));
            SetEvent(g_cfgMgrAnswered);
            CComPtr<IScannerMgr> scannerMgr;
            Mark("requestScannerMgr " + Hex(watchdog->requestScannerMgr(&scannerMgr)));
            scannerMgr.Release();
            if (mode == 2) {
                const auto started = std::chrono::steady_clock::now();
                hr = watchdog->stop();
                Mark("stop " + Hex(hr) + " " + std::to_string(MsSince(started)));
                const auto asked = std::chrono::steady_clock::now();
                cfgMgr.Release();
                CComPtr<IObjectStore> objectStore;
                const HRESULT store = watchdog->requestObjectStore(&objectStore);
                const HRESULT scanner = watchdog->requestScannerMgr(&scannerMgr);
                const HRESULT cfg = watchdog->requestCfgMgr(&cfgMgr);
                Mark("after stop " + Hex(store) + " " + Hex(scanner) + " " + Hex(cfg) + " " +
                     std::to_string(MsSince(asked)));
            }
        } else {
            SetEvent(g_cfgMgrAnswered);
        }
    }
    Mark("probe done");
    CoUninitialize();
    return 0;
}

}  // namespace

class CProbeScanner;

// Creation runs the script: the probe first (the watchdog is still making
// this scanner while it asks), then the scripted failure or the object.
class CProbeFactory : public CComClassFactory {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (const DWORD mode = ScriptValue(u"Probe")) {
            g_cfgMgrAnswered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            HANDLE probe = CreateThread(nullptr, 0, Probe, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(mode)), 0,
                                        nullptr);
            if (probe) CloseHandle(probe);
            WaitForSingleObject(g_cfgMgrAnswered, 20000);
        }
        if (const HRESULT failure = static_cast<HRESULT>(ScriptValue(u"FailCreate")); FAILED(failure)) {
            Mark("scanner refused " + Hex(failure));
            return failure;
        }
        Mark("scanner made");
        return CComClassFactory::CreateInstance(outer, iid, result);
    }
};

class CProbeScanner : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<CProbeScanner, &CLSID_ScannerMgr>,
                      public IScannerMgr {
public:
    DECLARE_NO_REGISTRY()
    DECLARE_CLASSFACTORY_EX(CProbeFactory)
    BEGIN_COM_MAP(CProbeScanner)
    COM_INTERFACE_ENTRY(IScannerMgr)
    END_COM_MAP()

    HRESULT registerScannerClient(IScannerMgrEvents*, GUID*) override { return E_NOTIMPL; }
    HRESULT unregisterScannerClient(GUID) override { return E_NOTIMPL; }
    HRESULT scan(GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanEx(IObjectStore*, GUID, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT scanExQ(IObjectStore*, IScannerMgrEvents*, GUID, ULONG, GUID*) override { return E_NOTIMPL; }
    HRESULT getBasesInfo(ULONG*, ULONG*, ULONG*, ULONG*) override { return E_NOTIMPL; }
    HRESULT isReady() override { return S_OK; }
    HRESULT setStatus(ScannerStatusT) override { return E_NOTIMPL; }
    HRESULT getStatus(ScannerStatusT*) override { return E_NOTIMPL; }
    HRESULT updateBases() override { return S_OK; }
    HRESULT stop() override
    {
        // A scanner whose scan threads take this long to end.
        Mark("scanner stop begins");
        Sleep(ScriptValue(u"StopMs"));
        Mark("scanner stop ends");
        return S_OK;
    }
    HRESULT setScanOption() override { return S_OK; }
};

CComModule _Module;
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ScannerMgr, CProbeScanner)
END_OBJECT_MAP()
UBRA_COM_DLL_SERVER(_Module, ObjectMap, nullptr)
