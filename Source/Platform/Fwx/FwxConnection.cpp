/*
 * Carries one accepted connection from its offer to the filters through to its teardown. Offer
 * finds a session and a data filter, Connect dials the destination on the loop thread, and
 * StartFilter hands both sockets to the filter on a pool thread. Failures, denials and normal ends
 * all meet in FinishIfDone, which lets Finish run once. lock_ guards the filter and the state
 * flags and is released before calling into a filter, because filters call back into methods that
 * take it.
 */
#include "Platform/Fwx/FwxConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxSession.h"
#include "Platform/Fwx/HostRelay.h"

namespace fwx {

namespace {

// SOCKS5 reply codes.
constexpr BYTE kSocksSucceeded = 0x00;
constexpr BYTE kSocksFailure = 0x01;
constexpr BYTE kSocksNotAllowed = 0x02;
constexpr BYTE kSocksUnreachable = 0x04;
constexpr BYTE kSocksRefused = 0x05;

}  // namespace

// Owns fd from the start: it is closed here if the object cannot be created, and otherwise goes to
// the accepted socket.
CComPtr<FwxConnection> FwxConnection::Make(FirewallCore* core, int fd, const sockaddr_in& peer,
                                           const sockaddr_in& destination, Front front)
{
    CComObject<FwxConnection>* object = nullptr;
    if (FAILED(CComObject<FwxConnection>::CreateInstance(&object))) {
        close(fd);
        return nullptr;
    }
    CComPtr<FwxConnection> connection(object);
    connection->core_ = core;
    connection->client_ = peer;
    connection->destination_ = destination;
    connection->front_ = front;
    connection->Touch();
    connection->accepted_ = FwxSocket::Make(core, connection, fd, false);
    if (!connection->accepted_) return nullptr;
    return connection;
}

// Only records the filter and its context; StartFilter hands over the sockets later. Once Offer
// has put in the default relay, filter_ is set and a late attach is refused too.
HRESULT FwxConnection::AttachDataFilter(IFWXDataFilter* piDataFilter, DWORD, IUnknown* punkFilterContext)
{
    if (!piDataFilter) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    // One data filter, attached while the connection is being offered.
    if (filter_ || denied_ || started_ || outbound_) return E_UNEXPECTED;
    filter_ = piDataFilter;
    context_ = punkFilterContext;
    return S_OK;
}

// Sets a flag that Offer reads after the filters have been asked, so a denial wins over a filter
// that was attached.
HRESULT FwxConnection::Deny(DWORD)
{
    std::lock_guard<std::mutex> lock(lock_);
    denied_ = true;
    return S_OK;
}

HRESULT FwxConnection::GetExternalPeerName(BYTE* pAddress, DWORD* pLength)
{
    if (!pAddress || !pLength) return E_POINTER;
    // A buffer that is too small gets the needed size in *pLength, so the caller can retry.
    if (*pLength < sizeof(sockaddr_in)) {
        *pLength = sizeof(sockaddr_in);
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    // The server: the one who connected, for a connection the server made
    // toward the client.
    const sockaddr_in& server = reversed_ ? client_ : destination_;
    std::memcpy(pAddress, &server, sizeof server);
    *pLength = sizeof server;
    return S_OK;
}

// Tries the announcements first, then the session's filters. A denied connection is answered and
// closed at once; otherwise the connect is passed to the loop thread.
void FwxConnection::Offer()
{
    OfferToAnnouncement();
    // A taken announcement sets session_, even if its filter could not be made, so the general
    // filters are not asked about it.
    if (!session_) OfferToFilters();
    bool denied;
    {
        std::lock_guard<std::mutex> lock(lock_);
        denied = denied_;
    }
    if (denied) {
        SocksReply(kSocksNotAllowed, nullptr);
        accepted_->Close(FALSE);
        std::lock_guard<std::mutex> lock(lock_);
        // No filter will be started, but FinishIfDone waits for started_, so it is set here to let
        // the teardown proceed.
        started_ = true;
    } else {
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Nobody attached a filter, so the built-in relay takes that place and the later steps
            // need no special case.
            if (!filter_) filter_ = HostRelay::Make();
        }
        CComPtr<FwxConnection> self(this);
        core_->Loop().Run([self] { self->Connect(); });
        return;
    }
    FinishIfDone();
}

void FwxConnection::OfferToAnnouncement()
{
    // An announced data connection goes to the destination the filter
    // named: a client's connection to the server's address, or the server's
    // connection to the client's.
    std::optional<Announcement> announcement =
        core_->Announcements().Take(fwx_Connect_Tcp, destination_.sin_addr.s_addr, destination_.sin_port);
    if (!announcement) {
        announcement = core_->Announcements().Take(fwx_AcceptedConnection, destination_.sin_addr.s_addr,
                                                   destination_.sin_port);
        // The server made this connection, so client_ holds the server's address and destination_
        // the client's. GetExternalPeerName and StartFilter swap the sides accordingly.
        if (announcement) reversed_ = true;
    }
    if (!announcement) return;
    session_ = announcement->session;
    core_->AdoptSession(session_);
    CComPtr<IFWXDataFilter> filter;
    const HRESULT hr = announcement->factory->CreateInstance(nullptr, UUIDOF(IFWXDataFilter),
                                                             reinterpret_cast<void**>(&filter));
    std::lock_guard<std::mutex> lock(lock_);
    // A factory that fails denies the connection instead of letting it pass through the default
    // relay unfiltered.
    if (FAILED(hr) || !filter) {
        denied_ = true;
        return;
    }
    filter_ = filter;
    context_ = announcement->context;
}

void FwxConnection::OfferToFilters()
{
    // Finish gives the session back with ReleaseSession, whether it was acquired here or adopted
    // from an announcement.
    session_ = core_->AcquireSession(client_);
    if (!session_) {
        std::lock_guard<std::mutex> lock(lock_);
        denied_ = true;
        return;
    }
    session_->AttachFilters();
    const USHORT port = core_->PresentedPort(ntohs(destination_.sin_port));
    // The filters see a copy with the mapped port; Connect still dials the real one in
    // destination_. The event points into this local, so its address is valid only during the
    // Offer call.
    sockaddr_in presented = destination_;
    presented.sin_port = htons(port);
    FwxFirewallEvent event{};
    event.EventType = fwx_Connect_Tcp;
    event.Source = front_ == Front::Socks ? fwxSourceWSP : fwxSourceNAT;
    event.Parameters.Connect.Address = reinterpret_cast<BYTE*>(&presented);
    event.Parameters.Connect.AddressLength = sizeof presented;
    event.Parameters.Connect.piConnection = this;
    // Called without lock_, since a filter may call AttachDataFilter or Deny on this connection
    // from inside it.
    session_->Offer(event, port, event.Source);
}

void FwxConnection::Connect()
{
    // On the loop thread.
    if (core_->Settings().failConnect) {
        OnConnectFailed(WSAECONNREFUSED);
        return;
    }
    // Non-blocking, so a slow destination does not hold up the loop thread and the other work it
    // runs.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        OnConnectFailed(WSAENETDOWN);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_) == 0) {
        OnConnected(fd);
        return;
    }
    if (errno != EINPROGRESS) {
        const int error = errno;
        close(fd);
        OnConnectFailed(error == ECONNREFUSED ? WSAECONNREFUSED : WSAENETDOWN);
        return;
    }
    // Set before the watch is added, because the callback takes a negative descriptor to mean that
    // the connect was already settled.
    connectFd_ = fd;
    CComPtr<FwxConnection> self(this);
    connectWatch_ = core_->Loop().Watch(fd, EPOLLOUT, [self](uint32_t) {
        // Abort may have taken the descriptor first. Whoever swaps in -1 owns the close, and both
        // run on the loop thread, so it is closed once.
        if (self->connectFd_ < 0) return;
        const int fd = std::exchange(self->connectFd_, -1);
        self->core_->Loop().Unwatch(std::exchange(self->connectWatch_, 0), fd);
        // EPOLLOUT reports that the connect has ended, not that it worked; SO_ERROR holds the
        // outcome, with 0 for success.
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0) {
            self->OnConnected(fd);
        } else {
            close(fd);
            self->OnConnectFailed(error == ECONNREFUSED ? WSAECONNREFUSED : WSAETIMEDOUT);
        }
    });
    if (connectWatch_ == 0) {
        connectFd_ = -1;
        close(fd);
        OnConnectFailed(WSAENETDOWN);
    }
}

void FwxConnection::OnConnected(int fd)
{
    CComPtr<FwxSocket> socket = FwxSocket::Make(core_, this, fd, !reversed_);
    if (!socket) {
        OnConnectFailed(WSAENETDOWN);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        outbound_ = socket;
        // From now on FinishIfDone waits for this socket's release as well.
        ++sockets_;
    }
    CComPtr<FwxConnection> self(this);
    // The filter's SetSockets runs on a pool thread, so a slow filter does not stall the loop.
    if (!core_->Pool().Post([self] { self->StartFilter(); })) Abort(WSAECONNABORTED);
}

// Turns the error into a SOCKS reply and ends the connection. A refused connect becomes 0x05, a
// timeout 0x04 and anything else, such as WSAENETDOWN, 0x01.
void FwxConnection::OnConnectFailed(DWORD error)
{
    SocksReply(error == WSAECONNREFUSED ? kSocksRefused
               : error == WSAETIMEDOUT  ? kSocksUnreachable
                                        : kSocksFailure,
               nullptr);
    accepted_->Close(FALSE);
    {
        std::lock_guard<std::mutex> lock(lock_);
        started_ = true;
    }
    FinishIfDone();
}

void FwxConnection::StartFilter()
{
    // The bound address is left 0.0.0.0:0: clients of a CONNECT do not use it.
    SocksReply(kSocksSucceeded, nullptr);
    // Internal is the client's side. For a connection the server made, that is the socket dialed
    // outward.
    IFWXSocket* internal = reversed_ ? outbound_.p : accepted_.p;
    IFWXSocket* external = reversed_ ? accepted_.p : outbound_.p;
    CComPtr<IFWXDataFilter> filter;
    CComPtr<IUnknown> context;
    {
        std::lock_guard<std::mutex> lock(lock_);
        filter = filter_;
        context = context_;
    }
    if (FAILED(filter->SetSockets(internal, external, this, context))) {
        accepted_->Close(TRUE);
        outbound_->Close(TRUE);
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Set only after SetSockets has returned. The filter may finish with both sockets inside
        // that call, and an earlier flag would let Finish detach it while it is still running.
        started_ = true;
    }
    FinishIfDone();
}

void FwxConnection::SocksReply(BYTE code, const sockaddr_in* bound)
{
    if (front_ != Front::Socks) return;
    // Version 5, the reply code, a reserved 0 and address type 1 for IPv4, followed by four
    // address bytes and two port bytes. Both are copied as they are, being in network order
    // already.
    BYTE reply[10] = {5, code, 0, 1};
    if (bound) {
        std::memcpy(reply + 4, &bound->sin_addr, 4);
        std::memcpy(reply + 8, &bound->sin_port, 2);
    }
    accepted_->WriteDirect(reply, sizeof reply);
}

// May be called from any thread: outbound_ is copied under the lock, and connectFd_ is touched
// only in the task run on the loop.
void FwxConnection::Abort(DWORD error)
{
    accepted_->Abort(error);
    CComPtr<FwxSocket> outbound;
    {
        std::lock_guard<std::mutex> lock(lock_);
        outbound = outbound_;
    }
    if (outbound) outbound->Abort(error);
    // A connect still in progress is given up on the loop thread, which owns it.
    CComPtr<FwxConnection> self(this);
    core_->Loop().Run([self] {
        if (self->connectFd_ < 0) return;
        const int fd = std::exchange(self->connectFd_, -1);
        self->core_->Loop().Unwatch(std::exchange(self->connectWatch_, 0), fd);
        close(fd);
        // The accepted socket's abort alone does not set started_; this call does, so a connection
        // given up while connecting can still finish.
        self->OnConnectFailed(WSAECONNABORTED);
    });
}

void FwxConnection::Tick(std::chrono::steady_clock::time_point now, DWORD idleSeconds)
{
    accepted_->Tick(now);
    CComPtr<FwxSocket> outbound;
    {
        std::lock_guard<std::mutex> lock(lock_);
        outbound = outbound_;
    }
    if (outbound) outbound->Tick(now);
    // lastActivity_ holds a raw steady_clock count, turned back into a time point here. The
    // comparison is strict and 0 switches the limit off: with 300, a connection idle for exactly
    // 300 seconds stays.
    const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastActivity_.load()));
    if (idleSeconds && now - last > std::chrono::seconds(idleSeconds)) Abort(WSAETIMEDOUT);
}

void FwxConnection::OpDone()
{
    if (--pending_ == 0) FinishIfDone();
}

void FwxConnection::SocketReleased()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++released_;
    }
    FinishIfDone();
}

// Called whenever one of the conditions may have become true, in whatever order that happens. It
// passes once the start is settled, the sockets are released and no operation is pending;
// finished_ then blocks later calls.
void FwxConnection::FinishIfDone()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (finished_ || !started_ || released_ < sockets_ || pending_ != 0) return;
        finished_ = true;
    }
    CComPtr<FwxConnection> self(this);
    // If the pool takes no more work, the teardown runs on the calling thread, so it is not
    // skipped.
    if (!core_->Pool().Post([self] { self->Finish(); })) Finish();
}

void FwxConnection::Finish()
{
    CComPtr<IFWXDataFilter> filter;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Moves the reference out under the lock without changing its count, so Detach below runs
        // unlocked and filter_ is already empty.
        filter.Attach(filter_.Detach());
        context_.Release();
    }
    // Null when the connection was denied before a filter was attached.
    if (filter) filter->Detach();
    filter.Release();
    accepted_->Disown();
    if (outbound_) outbound_->Disown();
    if (session_) core_->ReleaseSession(session_);
    session_.Release();
    // Comes last, once the filter, sockets and session are let go. The reference held by
    // FinishIfDone keeps this object alive through the call.
    core_->ConnectionFinished(this);
}

}  // namespace fwx
