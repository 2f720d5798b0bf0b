// The HTTP application filter: made once by the firewall, it hooks TCP
// connections to port 80 from both sources and gives each session a session
// filter that attaches a DataFilter to every such connection.
#pragma once

#include "Interfaces/Fwx.h"
#include "Interfaces/HttpFilter.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"

class HttpFilter : public CComObjectRootEx<CComMultiThreadModel>,
                   public CComCoClass<HttpFilter, &CLSID_HttpFilter>,
                   public IFWXFilter {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(HttpFilter)
    BEGIN_COM_MAP(HttpFilter)
    COM_INTERFACE_ENTRY(IFWXFilter)
    END_COM_MAP()

    HttpFilter();

    HRESULT FilterInit(IFWXFirewall* piFirewall, FwxFilterHookEvents** ppFilterHookEvents) override;
    HRESULT FilterShutdown() override;
    HRESULT AttachToSession(IFWXSession* piSession, IFWXSessionFilter** piSessionFilter,
                            FwxFilterHookEvents** ppFilterHookEvents) override;

private:
    filters::ModuleObject counted_;
    CComPtr<IFWXFirewall> firewall_;
    FwxPortRangeEvents portRange_;
    FwxFilterHookEvents hookEvents_;
};
