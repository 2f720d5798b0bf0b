// CUpdaterFacade: the console's handle on database updates. It starts and
// stops an update, reports the update state with its text, makes the
// service re-read the schedule (all forwarded to the scheduled-task
// manager), and reports the databases' virus count and date (from the
// scanner manager). Embedded in the watchdog: its reference count never
// frees it.
#pragma once

#include <atomic>

#include "Interfaces/UpdaterFacade.h"
#include "Kernel/Watchdog/Watchdog/schedtaskmgr.h"
#include "Platform/Windows.h"

class CUpdaterFacade : public IUpdaterFacade {
public:
    CUpdaterFacade() = default;
    CUpdaterFacade(const CUpdaterFacade&) = delete;
    CUpdaterFacade& operator=(const CUpdaterFacade&) = delete;
    virtual ~CUpdaterFacade() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT startUpdate() override;
    HRESULT stopUpdate() override;
    HRESULT getUpdateState(UpdateStateT* state, BSTR* text) override;
    HRESULT reloadSchedule() override;
    HRESULT getBasesInfo(ULONG* dwOfViruses, ULONG* dwYear, ULONG* dwMonth, ULONG* dwDay) override;

    // In process only (not part of IUpdaterFacade): E_INVALIDARG for none,
    // E_FAIL when one is attached already.
    HRESULT AttachSchedTaskMgr(CSchedTaskMgr* manager);

private:
    volatile LONG m_ref = 1;
    std::atomic<CSchedTaskMgr*> m_manager{nullptr};
};
