// The host's own data filter for connections that no application filter
// takes: bytes pass unchanged both ways, the next read of a side is posted
// when the previous block has been sent (so a slow peer holds the other side
// back instead of making memory grow), and the end of one side's stream is
// passed on as a half close.
#pragma once

#include <mutex>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

namespace fwx {

class HostRelay : public CComObjectRootEx<CComMultiThreadModel>, public IFWXDataFilter, public IFWXIOCompletion {
public:
    BEGIN_COM_MAP(HostRelay)
    COM_INTERFACE_ENTRY(IFWXDataFilter)
    COM_INTERFACE_ENTRY(IFWXIOCompletion)
    END_COM_MAP()

    static CComPtr<IFWXDataFilter> Make();

    HRESULT SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection* piConnection,
                       IUnknown* punkFilterContext) override;
    HRESULT Detach() override;
    HRESULT CompleteAsyncIO(BOOL fSuccess, DWORD Win32ErrorCode, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData,
                            BYTE* ExternalAddress, DWORD ExternalAddressLength) override;

private:
    enum : UINT_PTR { kFromClient = 1, kFromServer = 2, kToServer = 3, kToClient = 4 };
    void CloseBoth(DWORD abortive);

    std::mutex lock_;
    CComPtr<IFWXSocket> client_;
    CComPtr<IFWXSocket> server_;
    int ended_ = 0;  // sides whose stream has ended
};

}  // namespace fwx
