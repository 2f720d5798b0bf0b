// The per-session filter of an application filter: it takes each new TCP
// connection of its session, denies those to another port than the filter's
// own, and attaches the filter's per-connection object to the others. The
// FTP and the HTTP filter share it; what differs (the port, the object made
// and the texts of the records) is their SessionFilterKind.
#pragma once

#include "FilterTrace.h"
#include "Interfaces/Fwx.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"

class SessionFilter;

struct SessionFilterKind {
    USHORT port;  // the hooked destination port, host byte order
    LPCWSTR unknownEventText;
    LPCWSTR createFailedText;
    LPCWSTR initFailedText;
    LPCWSTR attachFailedText;
    // A new per-connection filter with one reference.
    HRESULT (*create)(IFWXDataFilter** filter);
    // Its Init (this session filter, the firewall, the session).
    HRESULT (*init)(IFWXDataFilter* filter, SessionFilter* owner, IFWXFirewall* firewall, IFWXSession* session);
};

class SessionFilter : public CComObjectRootEx<CComMultiThreadModel>, public IFWXSessionFilter {
public:
    BEGIN_COM_MAP(SessionFilter)
    COM_INTERFACE_ENTRY(IFWXSessionFilter)
    END_COM_MAP()

    // A new session filter of the kind, with one reference.
    static HRESULT Create(const SessionFilterKind* kind, SessionFilter** filter);

    HRESULT Init(IFWXSession* session, IFWXFirewall* firewall);
    HRESULT FirewallEventHandler(const FwxFirewallEvent* pFirewallEvent) override;
    HRESULT Detach() override;

private:
    HRESULT OnConnect(const FwxConnectEvent& connect, IFWXFirewall* firewall, IFWXSession* session);

    filters::ModuleObject counted_;
    const SessionFilterKind* kind_ = nullptr;
    CComPtr<IFWXFirewall> firewall_;
    CComPtr<IFWXSession> session_;
};
