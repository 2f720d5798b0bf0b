// The action a filter gets for an announced data connection: cancelling it
// withdraws the announcement while no connection has taken it.
#pragma once

#include <cstdint>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

class FirewallCore;

class FwxAction : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFirewallAction {
public:
    BEGIN_COM_MAP(FwxAction)
    COM_INTERFACE_ENTRY(IFWXFirewallAction)
    END_COM_MAP()

    static CComPtr<FwxAction> Make(FirewallCore* core, uint64_t announcement);

    // FWX_E_ACTION_DONE when the announcement was cancelled or taken already.
    HRESULT Cancel() override;

private:
    LiveCount live_{Live().actions};
    FirewallCore* core_ = nullptr;
    uint64_t announcement_ = 0;
};

}  // namespace fwx
