/*
 * Holds at most one firewall action per address and port, and cancels it before dropping it in
 * Remove and CancelAll. It takes no lock, so callers must serialise their calls.
 */
#include "ActionsList.h"

#include "FilterTrace.h"

HRESULT ActionsList::Add(IFWXFirewallAction* action, uint32_t address, uint16_t port)
{
    // A duplicate key leaves the existing entry alone and fails; cancelling the new action is then
    // up to the caller.
    if (!actions_.emplace(Key{address, port}, CComPtr<IFWXFirewallAction>(action)).second) {
        FILTER_ERROR(E_FAIL, u"Can't add to actions map");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ActionsList::Remove(uint32_t address, uint16_t port)
{
    const auto it = actions_.find(Key{address, port});
    if (it == actions_.end()) return S_OK;
    Cancel(it->second);
    actions_.erase(it);
    return S_OK;
}

HRESULT ActionsList::CancelAll()
{
    for (auto& [key, action] : actions_) Cancel(action);
    actions_.clear();
    return S_OK;
}

void ActionsList::Cancel(IFWXFirewallAction* action)
{
    const HRESULT hr = action ? action->Cancel() : S_OK;
    // An action the firewall reports as done already is no failure.
    if (FAILED(hr) && hr != FWX_E_ACTION_DONE) FILTER_WARNING(hr, u"Can't cancel firewall action");
}
