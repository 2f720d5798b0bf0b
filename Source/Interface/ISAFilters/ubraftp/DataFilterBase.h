// What every per-connection filter of the application filters keeps: its
// lock, the session and the firewall, and the two sockets of its connection
// (the server socket is the external one, the client socket the internal
// one). Socket operations are made on references copied under the lock, so
// that no call into the firewall holds it.
#pragma once

#include <mutex>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"

class DataFilterBase {
public:
    DataFilterBase() = default;
    virtual ~DataFilterBase() = default;
    DataFilterBase(const DataFilterBase&) = delete;
    DataFilterBase& operator=(const DataFilterBase&) = delete;

    HRESULT Init(IFWXFirewall* firewall, IFWXSession* session);
    // The internal socket first, as SetSockets of IFWXDataFilter passes them;
    // the connection and the context are not kept.
    HRESULT SetSocketsBase(IFWXSocket* internalSocket, IFWXSocket* externalSocket, IFWXConnection* connection,
                           IUnknown* context);
    void ReleaseAll();
    CComPtr<IFWXSocket> GetServerSocket();
    CComPtr<IFWXSocket> GetClientSocket();
    void GetSockets(CComPtr<IFWXSocket>* server, CComPtr<IFWXSocket>* client);
    CComPtr<IFWXFirewall> GetFirewall();
    CComPtr<IFWXSession> GetSession();
    // Closes the client socket, then the server socket, outside the lock.
    void CloseControlSockets(DWORD abortive);

    // The filter's one lock, re-entrant: completion handlers run under it and
    // may call into the rules object, which may call back.
    std::recursive_mutex& Lock() { return lock_; }

protected:
    std::recursive_mutex lock_;
    CComPtr<IFWXSession> session_;
    CComPtr<IFWXFirewall> firewall_;
    CComPtr<IFWXSocket> serverSocket_;
    CComPtr<IFWXSocket> clientSocket_;
};
