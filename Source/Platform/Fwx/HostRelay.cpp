/*
 * Joins the two sockets of a connection by answering each completed operation with the next one.
 * SetSockets posts a first read on both sides; CompleteAsyncIO then turns a finished read into a
 * send on the other side, and a finished send into a new read on the side the block came from.
 * UserData tells these four cases apart, and lock_ guards the socket pointers and the count of
 * ended streams.
 */
#include "Platform/Fwx/HostRelay.h"

namespace fwx {

CComPtr<IFWXDataFilter> HostRelay::Make()
{
    CComObject<HostRelay>* object = nullptr;
    if (FAILED(CComObject<HostRelay>::CreateInstance(&object))) return nullptr;
    return CComPtr<IFWXDataFilter>(object);
}

HRESULT HostRelay::SetSockets(IFWXSocket* piInternalSocket, IFWXSocket* piExternalSocket, IFWXConnection*, IUnknown*)
{
    if (!piInternalSocket || !piExternalSocket) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(lock_);
        client_ = piInternalSocket;
        server_ = piExternalSocket;
    }
    // The members are set before this call because its completion runs on another thread and may
    // come before SetSockets returns.
    HRESULT hr = piExternalSocket->Recv(nullptr, this, kFromServer);
    if (SUCCEEDED(hr)) hr = piInternalSocket->Recv(nullptr, this, kFromClient);
    return hr;
}

HRESULT HostRelay::Detach()
{
    std::lock_guard<std::mutex> lock(lock_);
    client_.Release();
    server_.Release();
    return S_OK;
}

HRESULT HostRelay::CompleteAsyncIO(BOOL fSuccess, DWORD, IFWXIOBuffer* pIOBuffer, UINT_PTR UserData, BYTE*, DWORD)
{
    CComPtr<IFWXIOBuffer> buffer;
    buffer.Attach(pIOBuffer);  // the completion's reference is ours to release
    // Local references keep both sockets alive through the calls below even if Detach clears the
    // members meanwhile. A completion that comes after Detach finds null and stops here.
    CComPtr<IFWXSocket> client, server;
    {
        std::lock_guard<std::mutex> lock(lock_);
        client = client_;
        server = server_;
    }
    if (!client || !server) return S_OK;
    if (!fSuccess) {
        CloseBoth(TRUE);
        return S_OK;
    }
    const bool fromClient = UserData == kFromClient;
    switch (UserData) {
    case kFromClient:
    case kFromServer: {
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!buffer || FAILED(buffer->GetBufferAndSize(&data, &size))) {
            CloseBoth(TRUE);
            break;
        }
        IFWXSocket* to = fromClient ? server : client;
        if (size == 0) {
            to->Shutdown(FALSE);
            bool both;
            {
                std::lock_guard<std::mutex> lock(lock_);
                // The two directions can end at the same time on different threads, so the count
                // changes under the lock: the first end gives 1, the second gives 2 and closes
                // both sockets gracefully.
                both = ++ended_ == 2;
            }
            if (both) CloseBoth(FALSE);
            break;
        }
        if (FAILED(to->Send(buffer, this, fromClient ? kToServer : kToClient))) CloseBoth(TRUE);
        break;
    }
    case kToServer:
        if (FAILED(client->Recv(nullptr, this, kFromClient))) CloseBoth(TRUE);
        break;
    case kToClient:
        if (FAILED(server->Recv(nullptr, this, kFromServer))) CloseBoth(TRUE);
        break;
    default: CloseBoth(TRUE);
    }
    return S_OK;
}

void HostRelay::CloseBoth(DWORD abortive)
{
    CComPtr<IFWXSocket> client, server;
    {
        std::lock_guard<std::mutex> lock(lock_);
        client = client_;
        server = server_;
    }
    if (client) client->Close(abortive);
    if (server) server->Close(abortive);
}

}  // namespace fwx
