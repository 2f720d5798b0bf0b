/*
 * Turns a TCP connect event of a firewall session into a data filter attached to that connection.
 * The kind given to Create supplies the port, the functions that make and initialize the filter,
 * and the log texts, so this class holds no protocol logic. Create comes first, then Init, then
 * events until Detach drops the session and firewall.
 */
#include "SessionFilter.h"

#include <netinet/in.h>

#include <cstring>

HRESULT SessionFilter::Create(const SessionFilterKind* kind, SessionFilter** filter)
{
    if (!kind || !filter) return E_INVALIDARG;
    CComObject<SessionFilter>* object = nullptr;
    const HRESULT hr = CComObject<SessionFilter>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->kind_ = kind;
    // This reference becomes the caller's.
    object->AddRef();
    *filter = object;
    return S_OK;
}

HRESULT SessionFilter::Init(IFWXSession* session, IFWXFirewall* firewall)
{
    if (!session || !firewall) return E_INVALIDARG;
    ObjectLock lock(this);
    if (session_ || firewall_) return E_UNEXPECTED;
    session_ = session;
    firewall_ = firewall;
    return S_OK;
}

HRESULT SessionFilter::FirewallEventHandler(const FwxFirewallEvent* pFirewallEvent)
{
    if (!pFirewallEvent) return E_INVALIDARG;
    // The lock is held while the new object is made and attached.
    ObjectLock lock(this);
    // Holds before Init and again after Detach.
    if (!firewall_ || !session_) return E_UNEXPECTED;
    if (pFirewallEvent->EventType != fwx_Connect_Tcp) {
        FILTER_ERROR(E_FAIL, kind_->unknownEventText);
        return E_UNEXPECTED;
    }
    return OnConnect(pFirewallEvent->Parameters.Connect, firewall_, session_);
}

HRESULT SessionFilter::OnConnect(const FwxConnectEvent& connect, IFWXFirewall* firewall, IFWXSession* session)
{
    if (!connect.Address || !connect.piConnection) return E_INVALIDARG;
    sockaddr_in destination{};
    // A shorter address is not copied, and the length test below denies it.
    if (connect.AddressLength >= sizeof destination) std::memcpy(&destination, connect.Address, sizeof destination);
    // The port is in network byte order: a kind with port 21 matches the bytes 0 and 21.
    if (connect.AddressLength < sizeof destination || destination.sin_port != htons(kind_->port)) {
        FILTER_WARNING(E_FAIL, u"Denying the connection with wrong CONTROL_PORT");
        connect.piConnection->Deny(0);
        return S_OK;
    }
    CComPtr<IFWXDataFilter> filter;
    HRESULT hr = kind_->create(&filter);
    if (FAILED(hr)) {
        // The first step that fails skips the rest, and its hr leads to the Deny below.
        FILTER_ERROR(hr, kind_->createFailedText);
    } else if (FAILED(hr = kind_->init(filter, this, firewall, session))) {
        FILTER_ERROR(hr, kind_->initFailedText);
    } else if (FAILED(hr = connect.piConnection->AttachDataFilter(filter, fwx_dfpc_External, nullptr))) {
        FILTER_ERROR(hr, kind_->attachFailedText);
    }
    // The firewall holds the attached filter; this reference goes either way.
    filter.Release();
    if (FAILED(hr)) connect.piConnection->Deny(0);
    // A denied connection still counts as a handled event.
    return S_OK;
}

HRESULT SessionFilter::Detach()
{
    CComPtr<IFWXSession> session;
    CComPtr<IFWXFirewall> firewall;
    // Declared after the two pointers, the lock is destroyed before them, so the final releases
    // run outside it.
    ObjectLock lock(this);
    session.Attach(session_.Detach());
    firewall.Attach(firewall_.Detach());
    return S_OK;
}
