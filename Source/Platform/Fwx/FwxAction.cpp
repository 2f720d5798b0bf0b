/*
 * Gives a filter a handle for withdrawing an announcement, kept as the core and the announcement's
 * number. The core is held by plain pointer and must outlive the action.
 */
#include "Platform/Fwx/FwxAction.h"

#include "Platform/Fwx/FirewallCore.h"

namespace fwx {

CComPtr<FwxAction> FwxAction::Make(FirewallCore* core, uint64_t announcement)
{
    CComObject<FwxAction>* object = nullptr;
    if (FAILED(CComObject<FwxAction>::CreateInstance(&object))) return nullptr;
    object->core_ = core;
    object->announcement_ = announcement;
    return CComPtr<FwxAction>(object);
}

HRESULT FwxAction::Cancel()
{
    return core_->Announcements().Cancel(announcement_) ? S_OK : FWX_E_ACTION_DONE;
}

}  // namespace fwx
