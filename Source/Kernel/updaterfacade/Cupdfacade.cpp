/*
 * Answers the console's update calls by passing them to the one attached manager, and fetches the
 * database information from the scanner manager, which it reaches through the watchdog. Until
 * AttachSchedTaskMgr has stored a manager, the forwarded calls answer E_FAIL; getBasesInfo works
 * without one. The manager is held as a plain pointer, so it has to outlive the calls made here.
 */
#include "Kernel/updaterfacade/Cupdfacade.h"

#include "Common/Codes/ResultCodes.h"
#include "Common/FailureDebugLine.h"
#include "Common/TraceRecord.h"

namespace {

// A failure of getBasesInfo: the debugger line with the failing code, the
// record of UPD_E_BASESINFO, and that code as the answer.
HRESULT BasesInfoFailed(const CTraceLocation& location, HRESULT code)
{
    // The record and the answer carry the fixed code, so this line is the one place where the
    // original failure shows.
    DebugMessageLine(u"CUpdaterFacade", u"getBasesInfo", location.line, code);
    CTraceRecord record;
    record.SetLocation(location).SetLevel(TRACE_LEVEL_ERROR).SetCode(UPD_E_BASESINFO);
    record.Emit();
    return UPD_E_BASESINFO;
}

}  // namespace

HRESULT CUpdaterFacade::QueryInterface(REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IUpdaterFacade) return E_NOINTERFACE;
    *object = static_cast<IUpdaterFacade*>(this);
    AddRef();
    return S_OK;
}

ULONG CUpdaterFacade::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_ref)); }

ULONG CUpdaterFacade::Release()
{
    LONG count = m_ref;
    // Retries until the decrement lands on an unchanged count, and never goes below 0: from 1 the
    // first release answers 0, and so does a further one.
    while (count > 0) {
        const LONG seen = InterlockedCompareExchange(&m_ref, count - 1, count);
        if (seen == count) return static_cast<ULONG>(count - 1);
        count = seen;
    }
    return 0;
}

HRESULT CUpdaterFacade::AttachSchedTaskMgr(CSchedTaskMgr* manager)
{
    if (!manager) return E_INVALIDARG;
    CSchedTaskMgr* none = nullptr;
    // The first manager stays for good: the exchange succeeds only while the pointer is null, even
    // when the same manager is offered again.
    return m_manager.compare_exchange_strong(none, manager) ? S_OK : E_FAIL;
}

HRESULT CUpdaterFacade::startUpdate()
{
    CSchedTaskMgr* manager = m_manager.load();
    return manager ? manager->UpdateNow() : E_FAIL;
}

HRESULT CUpdaterFacade::stopUpdate()
{
    CSchedTaskMgr* manager = m_manager.load();
    return manager ? manager->StopUpdate() : E_FAIL;
}

HRESULT CUpdaterFacade::reloadSchedule()
{
    CSchedTaskMgr* manager = m_manager.load();
    return manager ? manager->LoadSchedule() : E_FAIL;
}

HRESULT CUpdaterFacade::getUpdateState(UpdateStateT* state, BSTR* text)
{
    CSchedTaskMgr* manager = m_manager.load();
    if (!manager) return E_FAIL;
    if (!state) return E_INVALIDARG;
    LONG status = 0;
    // The manager's S_FALSE during an update passes through to the caller. A manager that has not
    // started makes GetStatus fail, so it shows as ustateError and not as ustateUnknown.
    const HRESULT hr = manager->GetStatus(&status, text);
    if (FAILED(hr))
        *state = ustateError;
    else if (status == CSchedTaskMgr::statusUpdating)
        *state = ustateUpdating;
    else if (status == CSchedTaskMgr::statusReady)
        *state = ustateReady;
    else
        *state = ustateUnknown;
    return hr;
}

HRESULT CUpdaterFacade::getBasesInfo(ULONG* dwOfViruses, ULONG* dwYear, ULONG* dwMonth, ULONG* dwDay)
{
    if (!dwOfViruses || !dwYear || !dwMonth || !dwDay) return E_INVALIDARG;
    // Inside the service the local server is the watchdog itself.
    CComPtr<IWatchdog> watchdog;
    HRESULT hr = watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) return BasesInfoFailed(TRACE_LOCATION(), hr);
    // Not ready, or reloading the databases: no information.
    CComPtr<IScannerMgr> scanner;
    hr = watchdog->requestScannerMgr(&scanner);
    if (FAILED(hr)) return BasesInfoFailed(TRACE_LOCATION(), hr);
    return scanner->getBasesInfo(dwOfViruses, dwYear, dwMonth, dwDay);
}
