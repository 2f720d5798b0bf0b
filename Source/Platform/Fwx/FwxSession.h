// A client of the firewall: every connection from one client address
// belongs to its session while any of them lives. Each application filter
// attaches a session filter to it, with the hook events that decide which
// connections that filter is offered.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

class FirewallCore;

class FwxSession : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSession {
public:
    BEGIN_COM_MAP(FwxSession)
    COM_INTERFACE_ENTRY(IFWXSession)
    END_COM_MAP()

    static CComPtr<FwxSession> Make(FirewallCore* core, const sockaddr_in& client);

    HRESULT GetClientMachineName(CHAR** ppszName) override;
    HRESULT GetClientAddress(BYTE* pAddress, DWORD* pLength) override;
    HRESULT SetDataFilterFactory(DWORD EventType, BYTE* pAddress, DWORD AddressLength, IClassFactory* piFactory,
                                 DWORD PriorityClass, IUnknown* punkFilterContext, DWORD Flags,
                                 IFWXFirewallAction** ppAction) override;

    // Attaches every filter once, on the first connection; a connection that
    // comes meanwhile waits for it.
    void AttachFilters();
    // Offers a connect event to each session filter whose hooks take the
    // port and the source. True when at least one was offered it.
    bool Offer(const FwxFirewallEvent& event, USHORT port, DWORD source);
    // The session ended: every session filter is detached and released.
    void DetachFilters();

    const sockaddr_in& Client() const { return client_; }
    // Connections of the session; changed only by the host under its lock.
    int connections = 0;

    ~FwxSession();

private:
    struct Attached {
        CComPtr<IFWXSessionFilter> filter;
        FwxFilterHookEvents* hooks = nullptr;  // task memory, freed at detach
    };

    LiveCount live_{Live().sessions};
    FirewallCore* core_ = nullptr;
    sockaddr_in client_{};
    std::mutex attachLock_;  // guards the attach's state; never held while a filter is called
    std::condition_variable attachDone_;
    enum class Attach { NotYet, Running, Done } attach_ = Attach::NotYet;
    std::vector<Attached> filters_;
};

// Whether hook events take a connect event on this port from this source.
bool HooksTake(const FwxFilterHookEvents* hooks, USHORT port, DWORD source);

}  // namespace fwx
