// The firewall as its filters see it: hook-event copies, buffers, overlapped
// records and the completion port.
#pragma once

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

namespace fwx {

class FirewallCore;

class FwxFirewall : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFirewall {
public:
    BEGIN_COM_MAP(FwxFirewall)
    COM_INTERFACE_ENTRY(IFWXFirewall)
    END_COM_MAP()

    static CComPtr<IFWXFirewall> Make(FirewallCore* core);

    HRESULT DuplicateFilterHookEvents(FwxFilterHookEvents* pSource, FwxFilterHookEvents** ppCopy) override;
    HRESULT CreateBuffer(DWORD size, IFWXIOBuffer** ppBuffer) override;
    HRESULT CreateConstBuffer(const BYTE* pData, DWORD size, IFWXIOBuffer** ppBuffer) override;
    HRESULT CreateOverlapped(IFWXOverlapped** ppOverlapped) override;
    HRESULT HookToCompletionPort(LPVOID hFile) override;

    // The largest buffer a filter may ask for, and the most port ranges.
    static constexpr DWORD kMaxBuffer = 16u << 20;
    static constexpr DWORD kMaxPortRanges = 1024;

private:
    FirewallCore* core_ = nullptr;
};

}  // namespace fwx
