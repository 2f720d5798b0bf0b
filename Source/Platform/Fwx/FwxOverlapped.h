// An overlapped record for a write to a file hooked to the firewall's
// completion port. Once a filter registers its completion interface, the host
// holds a reference of its own until the completion has been delivered, so a
// filter may drop its reference as soon as the write is started.
#pragma once

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Windows.h"
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

class FirewallCore;

class FwxOverlapped : public CComObjectRootEx<CComMultiThreadModel>, public IFWXOverlapped {
public:
    BEGIN_COM_MAP(FwxOverlapped)
    COM_INTERFACE_ENTRY(IFWXOverlapped)
    END_COM_MAP()

    static CComPtr<FwxOverlapped> Make(FirewallCore* core);

    HRESULT GetOverlapped(LPVOID* ppOverlapped) override;
    HRESULT SetNotificationInterface(IFWXExternalIOCompletion* piCompletion, UINT_PTR UserData) override;

    // Delivers the completion of the write to the registered interface.
    void Complete(BOOL success, DWORD bytes, DWORD error);
    OVERLAPPED* Record() { return &overlapped_; }

private:
    LiveCount live_{Live().overlapped};
    FirewallCore* core_ = nullptr;
    OVERLAPPED overlapped_{};
    CComPtr<IFWXExternalIOCompletion> notify_;
    UINT_PTR userData_ = 0;
};

}  // namespace fwx
