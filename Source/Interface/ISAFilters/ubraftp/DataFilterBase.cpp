/*
 * Guards four COM references with one lock and lends them out as counted copies. Init fills the
 * firewall and session once, SetSocketsBase fills the socket pair, and ReleaseAll empties all
 * four, after which Init is accepted again. A getter called before filling or after release
 * returns an empty pointer, so callers test the result.
 */
#include "DataFilterBase.h"

#include <memory>

HRESULT DataFilterBase::Init(IFWXFirewall* firewall, IFWXSession* session)
{
    if (!firewall || !session) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (session_ || firewall_) return E_UNEXPECTED;
    firewall_ = firewall;
    session_ = session;
    return S_OK;
}

// Unlike Init, a later call replaces what is held. A null connection is refused although nothing
// is stored from it.
HRESULT DataFilterBase::SetSocketsBase(IFWXSocket* internalSocket, IFWXSocket* externalSocket,
                                       IFWXConnection* connection, IUnknown*)
{
    if (!internalSocket || !externalSocket || !connection) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    serverSocket_ = externalSocket;
    clientSocket_ = internalSocket;
    return S_OK;
}

void DataFilterBase::ReleaseAll()
{
    // Declared before the lock, so destroyed after it: the Release calls run once this guard has
    // let go.
    CComPtr<IFWXSession> session;
    CComPtr<IFWXFirewall> firewall;
    CComPtr<IFWXSocket> server, client;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    session.Attach(session_.Detach());
    firewall.Attach(firewall_.Detach());
    server.Attach(serverSocket_.Detach());
    client.Attach(clientSocket_.Detach());
}

CComPtr<IFWXSocket> DataFilterBase::GetServerSocket()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return serverSocket_;
}

CComPtr<IFWXSocket> DataFilterBase::GetClientSocket()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return clientSocket_;
}

void DataFilterBase::GetSockets(CComPtr<IFWXSocket>* server, CComPtr<IFWXSocket>* client)
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *server = serverSocket_;
    *client = clientSocket_;
}

CComPtr<IFWXFirewall> DataFilterBase::GetFirewall()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return firewall_;
}

CComPtr<IFWXSession> DataFilterBase::GetSession()
{
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return session_;
}

void DataFilterBase::CloseControlSockets(DWORD abortive)
{
    CComPtr<IFWXSocket> server, client;
    // CComPtr overloads operator&, so addressof passes the smart pointers themselves.
    GetSockets(std::addressof(server), std::addressof(client));
    if (client) client->Close(abortive);
    if (server) server->Close(abortive);
}
