// The tests' client of the service's database updates, run as a separate
// process. Its scenarios, each step a line "e2e STEP ..." (ProgramReport.h):
//   configure URL [HOUR MINUTE]  sets the update source to the server URL
//       and, with a time, a daily schedule item of the update task at that
//       time (UTC), then has the service re-read its schedule through the
//       updater facade, as the console does after committing it.
//   update  starts an update on demand through the facade.
//   scan FILE  scans the file through the service's scanner.
#include <fstream>
#include <iterator>

#include "ClientSession.h"
#include "ComApartment.h"
#include "Interfaces/UpdaterFacade.h"
#include "ProgramReport.h"

using namespace endtoend;

namespace {

constexpr int kReadyTimeoutMs = 60000;

// Reports the facade step on success and on failure alike. Callers test the returned pointer, not
// a code, so a request that succeeds without yielding the interface is turned into E_NOINTERFACE
// to keep the printed line from showing success.
CComPtr<IUpdaterFacade> Facade(IWatchdog* watchdog)
{
    CComPtr<IUnknown> unknown;
    HRESULT hr = watchdog->requestUpdaterFacade(&unknown);
    CComQIPtr<IUpdaterFacade> facade(unknown);
    if (SUCCEEDED(hr) && !facade) hr = E_NOINTERFACE;
    ProgramReport("facade").Hr(hr).Print();
    return facade;
}

// A negative hour means that no schedule is wanted. The source is committed first, then the
// schedule, and the reload comes last because the service is to read what has been committed by
// then. A failed commit ends the run before the reload.
int Configure(const std::string& url, int hour, int minute)
{
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    CComPtr<IUpdaterCfg> updater;
    HRESULT hr = RequestSubset(session.CfgMgr(), PSS_Updater, requestWrite, updater);
    if (SUCCEEDED(hr)) hr = updater->setSource(sourceGivenServer);
    if (SUCCEEDED(hr)) hr = updater->setServerUrl(CComBSTR(platform::Widen(url)));
    if (SUCCEEDED(hr)) hr = session.CfgMgr()->commitObject(updater);
    ProgramReport("source").Hr(hr).Print();
    if (FAILED(hr)) return 1;
    if (hour >= 0) {
        CComPtr<IScheduleCfg> schedule;
        hr = RequestSubset(session.CfgMgr(), PSS_Schedule, requestWrite, schedule);
        ScheduleItemT item{};
        item.taskID = 1;
        item.enabled = TRUE;
        // The start is the current UTC time and the period one day; the arguments 14 and 5 give
        // the time of day {14, 5}.
        GetSystemTimeAsFileTime(&item.startTime);
        item.periodDays = 1;
        item.time = {static_cast<USHORT>(hour), static_cast<USHORT>(minute)};
        if (SUCCEEDED(hr)) hr = schedule->setSchedule(1, &item);
        if (SUCCEEDED(hr)) hr = session.CfgMgr()->commitObject(schedule);
        ProgramReport("schedule").Hr(hr).Print();
        if (FAILED(hr)) return 1;
    }
    CComPtr<IUpdaterFacade> facade = Facade(session.Watchdog());
    if (!facade) return 1;
    // The result of the reload goes only into the line, not into the exit code, so a test has to
    // check hr of this step.
    ProgramReport("reload").Hr(facade->reloadSchedule()).Print();
    session.Unregister();
    return 0;
}

// Asks for the state once, straight after the start, and does not wait for the update to end. Both
// results are only reported: the exit code stays 0 when the start is refused.
int Update()
{
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    CComPtr<IUpdaterFacade> facade = Facade(session.Watchdog());
    if (!facade) return 1;
    ProgramReport("start").Hr(facade->startUpdate()).Print();
    UpdateStateT state = ustateUnknown;
    CComBSTR text;
    const HRESULT hr = facade->getUpdateState(&state, &text);
    ProgramReport("state").Hr(hr).Number("state", state).Text("text", text.view()).Print();
    session.Unregister();
    return 0;
}

// Copies the file's bytes into a new object of the store and has the scanner work on that object
// by its id, so the scanner is never given the path.
int Scan(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ClientSession session;
    if (!session.Connect(kReadyTimeoutMs)) return 1;
    CComPtr<IUpdaterFacade> facade = Facade(session.Watchdog());
    // The databases' information is an extra: without the facade the scan still runs, and only the
    // bases line is absent.
    if (facade) {
        ULONG count = 0, year = 0, month = 0, day = 0;
        const HRESULT hr = facade->getBasesInfo(&count, &year, &month, &day);
        ProgramReport("bases").Hr(hr).Number("count", count).Number("year", year).Print();
    }
    CComPtr<IObjectStore> store;
    HRESULT hr = store.CoCreateInstance(CLSID_ObjectStore, nullptr, CLSCTX_INPROC_SERVER);
    GUID id{};
    if (SUCCEEDED(hr)) hr = store->createObject(0, &id);
    ULONG handle = 0;
    if (SUCCEEDED(hr)) hr = store->openObject(id, accessXLock, &handle);
    CComPtr<IStream4Store> stream;
    if (SUCCEEDED(hr)) hr = store->QueryInterface(IID_IStream4Store, reinterpret_cast<void**>(&stream));
    ULONG written = 0;
    if (SUCCEEDED(hr))
        hr = stream->Write(handle, reinterpret_cast<const BYTE*>(content.data()), static_cast<ULONG>(content.size()),
                           &written);
    // Closed before the scan is requested, so that this client no longer holds the object open.
    // The test is on the handle rather than hr, so a failed write also releases it.
    if (handle != 0) store->closeObject(&handle);
    GUID task{};
    if (SUCCEEDED(hr)) hr = session.Scanner()->scanEx(store, session.ClientId(), id, scanNoCure, &task);
    ProgramReport("scan").Hr(hr).Print();
    if (FAILED(hr)) return 1;
    fakes::Verdict verdict;
    // The verdict comes through the session's sink, matched by the task id from scanEx. After 30
    // seconds without one the line says arrived=0 and the exit code is still 0, so a test must
    // check arrived before it relies on result.
    const bool arrived = session.Sink()->WaitForTask(task, verdict, std::chrono::seconds(30));
    ProgramReport("verdict")
        .Number("arrived", arrived)
        .Number("result", verdict.result)
        .Text("virus", verdict.virusName)
        .Print();
    // Deleted only after the wait, as the scan refers to the object by id.
    store->deleteObject(id);
    session.Unregister();
    return 0;
}

// The argument count must match exactly: configure with an hour but no minute has argc 4, falls
// through to the usage line and returns 2.
int Run(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "configure" && argc == 3) return Configure(argv[2], -1, -1);
    if (mode == "configure" && argc == 5) return Configure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "update" && argc == 2) return Update();
    if (mode == "scan" && argc == 3) return Scan(argv[2]);
    ProgramReport("usage").Hr(E_INVALIDARG).Print();
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Declared outside the block so that it outlives the apartment. The done line is printed after
    // the apartment has been destroyed, and so shows that the teardown was survived too.
    int code = 0;
    {
        ComApartment apartment;
        if (FAILED(apartment.Result())) return 1;
        code = Run(argc, argv);
    }
    ProgramReport("done").Number("code", code).Print();
    return code;
}
