// The tests' own client of the service, run as a separate process in a
// machine root where nothing runs yet. Its scenarios:
//   scan INFECTED CLEAN OUTSIDE  changes a setting through the service, puts
//       the two sample files into objects of its own object store and has the
//       service's scanner scan them, the verdicts arriving on its own sink;
//       then an object of a store in the folder OUTSIDE, which the scanner
//       must refuse to open.
//   hold  gets the servers, says "holding" and waits for a line on standard
//       input (the test stops the service meanwhile), then calls every proxy
//       it holds once more.
//   stop  gets the servers and stops the watchdog through IWatchdog::stop,
//       then calls what it holds, and a new Watchdog.
// Every step is a line "e2e STEP ..." (ProgramReport.h); the exit code is 0
// when the scenario ran to its end, whatever the answers were.
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ClientSession.h"
#include "ComApartment.h"
#include "Platform/Base/Machine.h"
#include "Platform/Remote/Remote.h"
#include "ProgramReport.h"
#include "SharedSetting.h"
#include "WaitUntil.h"

using namespace endtoend;

namespace {

constexpr int kReadyTimeoutMs = 60000;
constexpr int kVerdictTimeoutMs = 30000;
constexpr int kGoTimeoutMs = 60000;

bool ReadSample(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Step "setting": the HTTP rules' subset written and committed through the
// service's configuration server.
bool ChangeSetting(ICfgMgr* cfgMgr)
{
    CComPtr<IRulvanePropertyEx> rules;
    HRESULT hr = RequestSubset(cfgMgr, PSS_RulvaneEx, requestWrite, rules);
    if (SUCCEEDED(hr)) hr = rules->setTrickleDelay(kChangedTrickleDelay);
    if (SUCCEEDED(hr)) hr = rules->setInfectedPage(CComBSTR(kChangedInfectedPage));
    if (SUCCEEDED(hr)) hr = cfgMgr->commitObject(rules);
    ProgramReport("setting").Hr(hr).Print();
    return SUCCEEDED(hr);
}

// Step "storefolder": the object store's folder as the service's
// configuration server names it, and the native folder it stands for.
bool ReportStoreFolder(ICfgMgr* cfgMgr)
{
    CComPtr<IObjectStoreCfg> store;
    HRESULT hr = RequestSubset(cfgMgr, PSS_Store, requestRead, store);
    CComBSTR folder;
    if (SUCCEEDED(hr)) hr = store->getStoreFolder(&folder);
    ProgramReport("storefolder")
        .Hr(hr)
        .Text("folder", folder.view())
        .Field("native", platform::NativePath(folder.view()))
        .Print();
    return SUCCEEDED(hr);
}

// Step "object-NAME": an object holding `content`, closed again, so that the
// scanner can open it exclusively.
bool PutObject(IObjectStore* store, const std::string& name, const std::string& content, GUID& id)
{
    HRESULT hr = store->createObject(0, &id);
    ULONG handle = 0;
    if (SUCCEEDED(hr)) hr = store->openObject(id, accessXLock, &handle);
    CComPtr<IStream4Store> stream;
    if (SUCCEEDED(hr)) hr = store->QueryInterface(IID_IStream4Store, reinterpret_cast<void**>(&stream));
    ULONG written = 0;
    if (SUCCEEDED(hr))
        hr = stream->Write(handle, reinterpret_cast<const BYTE*>(content.data()), static_cast<ULONG>(content.size()),
                           &written);
    if (handle != 0) {
        const HRESULT closed = store->closeObject(&handle);
        if (SUCCEEDED(hr)) hr = closed;
    }
    ObjectInfoT info{};
    if (SUCCEEDED(hr)) hr = store->getObjectInfo(id, &info);
    CComBSTR path;
    path.Attach(info.physicalName);
    ProgramReport("object-" + name)
        .Hr(hr)
        .Id("id", id)
        .Number("written", written)
        .Number("len", static_cast<long long>(info.len))
        .Text("path", path.view())
        .Print();
    return SUCCEEDED(hr);
}

// Steps "scan-NAME" and "verdict-NAME": scanEx with the client's store, and
// the verdict that the scanner sends to the client's sink.
void ScanAndWait(const ClientSession& session, IObjectStore* store, const std::string& name, const GUID& id)
{
    GUID task{};
    const HRESULT hr = session.Scanner()->scanEx(store, session.ClientId(), id, scanNoCure, &task);
    ProgramReport("scan-" + name).Hr(hr).Id("task", task).Print();
    if (FAILED(hr)) return;
    CallTimer timer;
    fakes::Verdict verdict;
    const bool arrived = session.Sink()->WaitForTask(task, verdict, std::chrono::milliseconds(kVerdictTimeoutMs));
    ProgramReport("verdict-" + name)
        .Number("arrived", arrived)
        .Number("result", verdict.result)
        .Text("virus", verdict.virusName)
        .Field("object", verdict.object == id ? "same" : "other")
        .Took(timer)
        .Print();
}

void DeleteObject(IObjectStore* store, const std::string& name, const GUID& id)
{
    ProgramReport("delete-" + name).Hr(store->deleteObject(id)).Print();
}

bool ScanOutside(const ClientSession& session, const std::string& folder, const std::string& content)
{
    // A store of the client's own in a folder that is not the configured
    // object-store folder: the scanner must not open its files.
    CComPtr<IObjectStore> store;
    HRESULT hr = store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = store->Init(CComBSTR(platform::Widen(folder)));
    ProgramReport("store-outside").Hr(hr).Print();
    GUID id{};
    if (FAILED(hr) || !PutObject(store, "outside", content, id)) return false;
    ScanAndWait(session, store, "outside", id);
    DeleteObject(store, "outside", id);
    return true;
}

int Scan(const std::string& infectedPath, const std::string& cleanPath, const std::string& outsideFolder)
{
    std::string infected, clean;
    if (!ReadSample(infectedPath, infected) || !ReadSample(cleanPath, clean)) {
        ProgramReport("samples").Hr(E_INVALIDARG).Print();
        return 2;
    }
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    if (!ChangeSetting(session.CfgMgr()) || !ReportStoreFolder(session.CfgMgr())) return 1;

    // The client's own object store, in this process: the scanner reaches it
    // through the pointer that scanEx passes.
    CComPtr<IObjectStore> store;
    const HRESULT hr = store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER);
    ProgramReport("store").Hr(hr).Print();
    if (FAILED(hr)) return 1;
    GUID infectedId{}, cleanId{};
    if (!PutObject(store, "infected", infected, infectedId) || !PutObject(store, "clean", clean, cleanId)) return 1;
    ScanAndWait(session, store, "infected", infectedId);
    ScanAndWait(session, store, "clean", cleanId);
    DeleteObject(store, "infected", infectedId);
    DeleteObject(store, "clean", cleanId);
    if (!ScanOutside(session, outsideFolder, infected)) return 1;
    session.Unregister();
    ProgramReport("sinkcalls").Number("count", static_cast<long long>(session.Sink()->Count())).Print();
    return 0;
}

// Waits at most `timeoutMs` for a line on standard input.
bool WaitForGo(int timeoutMs)
{
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) != 1) return false;
    char buffer[64];
    return read(0, buffer, sizeof buffer) > 0;
}

// Waits, within the bound, until no object of this process is held by
// another: a lost connection releases the stubs it held, on the thread that
// noticed the loss.
size_t WaitForNoExports(int timeoutMs)
{
    testsupport::WaitUntil([] { return platform::remote::ExportedObjectCount() == 0; },
                           std::chrono::milliseconds(timeoutMs));
    return platform::remote::ExportedObjectCount();
}

template <class Call>
void After(const std::string& step, Call call)
{
    CallTimer timer;
    const HRESULT hr = call();
    ProgramReport(step).Hr(hr).Took(timer).Print();
}

int Hold()
{
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    CComPtr<IRulvanePropertyEx> rules;
    HRESULT hr = RequestSubset(session.CfgMgr(), PSS_RulvaneEx, requestRead, rules);
    ProgramReport("subset").Hr(hr).Print();
    CComPtr<IObjectStore> serviceStore;
    if (SUCCEEDED(hr)) hr = session.Watchdog()->requestObjectStore(&serviceStore);
    ProgramReport("servicestore").Hr(hr).Print();
    if (FAILED(hr)) return 1;
    ProgramReport("holding").Number("exported", static_cast<long long>(platform::remote::ExportedObjectCount())).Print();

    if (!WaitForGo(kGoTimeoutMs)) {
        ProgramReport("go").Hr(E_ABORT).Print();
        return 1;
    }
    After("after-watchdog", [&] {
        CComPtr<ICfgMgr> cfgMgr;
        return session.Watchdog()->requestCfgMgr(&cfgMgr);
    });
    After("after-cfgmgr", [&] {
        CComPtr<IUnknown> object;
        return session.CfgMgr()->requestObject(PSS_RulvaneEx, requestRead, &object);
    });
    After("after-subset", [&] {
        LONG seconds = 0;
        return rules->getTrickleDelay(&seconds);
    });
    After("after-scanner", [&] { return session.Scanner()->isReady(); });
    ProgramReport("exports-lost").Number("left", static_cast<long long>(WaitForNoExports(5000))).Print();
    // A pointer passed in a call that cannot reach its server stays this
    // process's alone.
    After("after-register", [&] {
        GUID id{};
        return session.Scanner()->registerScannerClient(session.Sink(), &id);
    });
    After("after-store", [&] {
        GUID id{};
        return serviceStore->createObject(0, &id);
    });
    ProgramReport("exports").Number("left", static_cast<long long>(WaitForNoExports(5000))).Print();
    return 0;
}

int Stop()
{
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    {
        CallTimer timer;
        const HRESULT hr = session.Watchdog()->stop();
        ProgramReport("stop").Hr(hr).Took(timer).Print();
    }
    // What the client holds was disconnected by the watchdog's teardown.
    After("held-watchdog", [&] {
        CComPtr<ICfgMgr> cfgMgr;
        return session.Watchdog()->requestCfgMgr(&cfgMgr);
    });
    After("held-cfgmgr", [&] {
        CComPtr<IUnknown> object;
        return session.CfgMgr()->requestObject(PSS_RulvaneEx, requestRead, &object);
    });
    After("held-scanner", [&] { return session.Scanner()->isReady(); });

    // The watchdog lives on in the running service: a new client gets it,
    // and every request answers at once that it is not ready.
    CComPtr<IWatchdog> again;
    After("watchdog-again", [&] {
        return CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER, IID_IWatchdog,
                                reinterpret_cast<void**>(&again));
    });
    if (!again) return 1;
    After("again-cfgmgr", [&] {
        CComPtr<ICfgMgr> cfgMgr;
        return again->requestCfgMgr(&cfgMgr);
    });
    After("again-scannermgr", [&] {
        CComPtr<IScannerMgr> scanner;
        return again->requestScannerMgr(&scanner);
    });
    After("again-store", [&] {
        CComPtr<IObjectStore> store;
        return again->requestObjectStore(&store);
    });
    After("again-stop", [&] { return again->stop(); });
    return 0;
}

int Run(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scan" && argc == 5) return Scan(argv[2], argv[3], argv[4]);
    if (mode == "hold" && argc == 2) return Hold();
    if (mode == "stop" && argc == 2) return Stop();
    ProgramReport("usage").Hr(E_INVALIDARG).Print();
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int code = 0;
    {
        ComApartment apartment;
        if (FAILED(apartment.Result())) {
            ProgramReport("apartment").Hr(apartment.Result()).Print();
            return 1;
        }
        code = Run(argc, argv);
    }
    // After every proxy went and the apartment was left: the client ends.
    ProgramReport("done")
        .Number("code", code)
        .Number("proxies", static_cast<long long>(platform::remote::ImportedProxyCount()))
        .Print();
    return code;
}
