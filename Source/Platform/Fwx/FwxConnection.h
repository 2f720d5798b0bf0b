// A TCP connection through the firewall, from its offer to the filters to
// the detach of its data filter. It owns both sockets: the internal one
// toward the client and the external one toward the server. The data filter
// is detached once both sockets are closed and every completion of theirs has
// been delivered, so a filter is never detached or released while a
// completion for it is pending.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "Interfaces/Fwx.h"
#include "Platform/Com/Com.h"
#include "Platform/Fwx/FwxLive.h"
#include "Platform/Fwx/FwxSocket.h"

namespace fwx {

class FirewallCore;
class FwxSession;

// How the client reached the host.
enum class Front { Socks, Transparent, Forward };

class FwxConnection : public CComObjectRootEx<CComMultiThreadModel>, public IFWXConnection {
public:
    BEGIN_COM_MAP(FwxConnection)
    COM_INTERFACE_ENTRY(IFWXConnection)
    END_COM_MAP()

    // A connection accepted from `peer` toward `destination`.
    static CComPtr<FwxConnection> Make(FirewallCore* core, int fd, const sockaddr_in& peer,
                                       const sockaddr_in& destination, Front front);

    HRESULT AttachDataFilter(IFWXDataFilter* piDataFilter, DWORD PriorityClass, IUnknown* punkFilterContext) override;
    HRESULT Deny(DWORD Reason) override;
    HRESULT GetExternalPeerName(BYTE* pAddress, DWORD* pLength) override;

    // On a completion thread: the filters decide, then the host connects.
    void Offer();
    // The host cuts the connection (idle, stopping).
    void Abort(DWORD error);
    // Once a second on the loop thread.
    void Tick(std::chrono::steady_clock::time_point now, DWORD idleSeconds);

    // From the sockets.
    void OpQueued() { ++pending_; }
    void OpDone();
    void SocketReleased();
    void Touch() { lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

    const sockaddr_in& ClientAddress() const { return client_; }

private:
    void OfferToAnnouncement();
    void OfferToFilters();
    void Connect();
    void OnConnected(int fd);
    void OnConnectFailed(DWORD error);
    void StartFilter();
    // Ends the connection once nothing is pending; the data filter is detached
    // on a completion thread.
    void FinishIfDone();
    void Finish();
    void SocksReply(BYTE code, const sockaddr_in* bound);

    LiveCount live_{Live().connections};
    FirewallCore* core_ = nullptr;
    Front front_ = Front::Forward;
    sockaddr_in client_{};       // who connected to the host
    sockaddr_in destination_{};  // where the connection goes
    sockaddr_in target_{};       // whom the host connects to
    // An announced connection accepted from the server toward the client: the
    // accepted socket is the external one.
    bool reversed_ = false;
    CComPtr<FwxSocket> accepted_;
    CComPtr<FwxSocket> outbound_;
    CComPtr<FwxSession> session_;

    std::mutex lock_;
    CComPtr<IFWXDataFilter> filter_;
    CComPtr<IUnknown> context_;
    bool denied_ = false;
    bool started_ = false;   // SetSockets has returned (or will never be called)
    bool finished_ = false;
    int sockets_ = 1;        // sockets made
    int released_ = 0;       // sockets whose descriptor went
    std::atomic<long> pending_{0};
    std::atomic<long long> lastActivity_{0};
    uint64_t connectWatch_ = 0;
    int connectFd_ = -1;
};

}  // namespace fwx
