/*
 * Keeps the state of one client address and passes its connect events to the session filters
 * attached for it. AttachFilters has to return before Offer is called, because Offer walks the
 * list without a lock; DetachFilters empties the list at the end. HooksTake decides from a
 * filter's port ranges whether it sees an event. SetDataFilterFactory records an announcement with
 * the core and returns an action bound to its id.
 */
#include "Platform/Fwx/FwxSession.h"

#include <arpa/inet.h>

#include <cstring>

#include "Platform/Fwx/FirewallCore.h"
#include "Platform/Fwx/FwxAction.h"

namespace fwx {

bool HooksTake(const FwxFilterHookEvents* hooks, USHORT port, DWORD source)
{
    if (!hooks || !hooks->PortRangeEvents) return false;
    for (DWORD i = 0; i < hooks->dwNumPortRanges; ++i) {
        const FwxPortRangeEvents& range = hooks->PortRangeEvents[i];
        // Both ends belong to the range: 80 to 80 takes port 80 alone. The port is compared as it
        // is, so it must be in the same byte order as the ranges.
        if (port < range.StartPort || port > range.EndPort) continue;
        // One range has to carry both the connect bit and a bit of the source. A connect bit in
        // one range and the source bit in another do not add up to a match.
        if ((range.dwSocketEvents & fwx_Connect_Tcp) && (range.dwSocketEvents & source)) return true;
    }
    return false;
}

CComPtr<FwxSession> FwxSession::Make(FirewallCore* core, const sockaddr_in& client)
{
    CComObject<FwxSession>* object = nullptr;
    if (FAILED(CComObject<FwxSession>::CreateInstance(&object))) return nullptr;
    object->core_ = core;
    object->client_ = client;
    // A session covers every port its client connects from, so the address is kept without one.
    object->client_.sin_port = 0;
    return CComPtr<FwxSession>(object);
}

FwxSession::~FwxSession()
{
    // Frees hooks that were never detached; after DetachFilters the list is empty and nothing is
    // freed twice.
    for (Attached& attached : filters_) CoTaskMemFree(attached.hooks);
}

HRESULT FwxSession::GetClientMachineName(CHAR** ppszName)
{
    if (!ppszName) return E_POINTER;
    // The client is known by its address: no name service is asked, so that
    // no connection waits for one.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &client_.sin_addr, text, sizeof text);
    const size_t length = std::strlen(text) + 1;
    auto* name = static_cast<CHAR*>(CoTaskMemAlloc(length));
    if (!name) return E_OUTOFMEMORY;
    std::memcpy(name, text, length);
    *ppszName = name;
    return S_OK;
}

HRESULT FwxSession::GetClientAddress(BYTE* pAddress, DWORD* pLength)
{
    if (!pAddress || !pLength) return E_POINTER;
    // A short buffer gets the needed length back, so the caller can try again with enough room.
    if (*pLength < sizeof client_) {
        *pLength = sizeof client_;
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(pAddress, &client_, sizeof client_);
    *pLength = sizeof client_;
    return S_OK;
}

HRESULT FwxSession::SetDataFilterFactory(DWORD EventType, BYTE* pAddress, DWORD AddressLength,
                                         IClassFactory* piFactory, DWORD PriorityClass, IUnknown* punkFilterContext,
                                         DWORD, IFWXFirewallAction** ppAction)
{
    if (!ppAction) return E_POINTER;
    *ppAction = nullptr;
    if (!pAddress || AddressLength < sizeof(sockaddr_in) || !piFactory) return E_INVALIDARG;
    if (EventType != fwx_Connect_Tcp && EventType != fwx_AcceptedConnection) return E_INVALIDARG;
    // Copied out, since the caller's bytes need not be aligned for a sockaddr_in.
    sockaddr_in address;
    std::memcpy(&address, pAddress, sizeof address);
    if (address.sin_family != AF_INET || address.sin_port == 0) return E_INVALIDARG;
    Announcement announcement;
    announcement.eventType = EventType;
    announcement.address = address.sin_addr.s_addr;
    // Address and port stay in network byte order, as they came.
    announcement.port = address.sin_port;
    announcement.factory = piFactory;
    announcement.priorityClass = PriorityClass;
    announcement.context = punkFilterContext;
    announcement.session = this;
    // The announcement goes in first because the action needs its id. If the action cannot be
    // made, the announcement is cancelled, or it would stay with nobody able to withdraw it.
    const uint64_t id = core_->Announcements().Add(std::move(announcement));
    CComPtr<FwxAction> action = FwxAction::Make(core_, id);
    if (!action) {
        core_->Announcements().Cancel(id);
        return E_OUTOFMEMORY;
    }
    *ppAction = action.Detach();
    return S_OK;
}

void FwxSession::AttachFilters()
{
    // The first connection attaches; the others wait for it. No lock is held
    // while the filters are called.
    {
        std::unique_lock<std::mutex> lock(attachLock_);
        if (attach_ == Attach::Done) return;
        if (attach_ == Attach::Running) {
            attachDone_.wait(lock, [this] { return attach_ == Attach::Done; });
            return;
        }
        attach_ = Attach::Running;
    }
    std::vector<Attached> attachedFilters;
    for (const CComPtr<IFWXFilter>& filter : core_->Filters()) {
        Attached attached;
        // A filter counts as attached only if it succeeded and returned a session filter.
        // Otherwise whatever it handed out is released here, hooks included.
        if (SUCCEEDED(filter->AttachToSession(this, &attached.filter, &attached.hooks)) && attached.filter) {
            attachedFilters.push_back(std::move(attached));
        } else {
            attached.filter.Release();
            CoTaskMemFree(attached.hooks);
        }
    }
    // The list is stored before the state turns to Done, both under the lock, so a woken
    // connection sees it complete.
    std::lock_guard<std::mutex> lock(attachLock_);
    filters_ = std::move(attachedFilters);
    attach_ = Attach::Done;
    attachDone_.notify_all();
}

bool FwxSession::Offer(const FwxFirewallEvent& event, USHORT port, DWORD source)
{
    // The list is complete once AttachFilters returned and changes only at
    // detach, after the session's last connection.
    bool offered = false;
    // The loop does not stop at the first taker: each filter whose hooks match gets the event.
    for (Attached& attached : filters_) {
        if (!HooksTake(attached.hooks, port, source)) continue;
        offered = true;
        attached.filter->FirewallEventHandler(&event);
    }
    return offered;
}

void FwxSession::DetachFilters()
{
    std::vector<Attached> filters;
    {
        std::lock_guard<std::mutex> lock(attachLock_);
        // Taking the list out lets the filters be called without the lock, and a second call finds
        // nothing to detach.
        filters.swap(filters_);
    }
    for (Attached& attached : filters) {
        attached.filter->Detach();
        attached.filter.Release();
        CoTaskMemFree(attached.hooks);
        attached.hooks = nullptr;
    }
}

}  // namespace fwx
