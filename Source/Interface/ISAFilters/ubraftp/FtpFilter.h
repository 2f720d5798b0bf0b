// The FTP application filter: made once by the firewall, it hooks TCP
// connections to port 21 from the NAT source (the firewall's transparent
// mode and forwards) and gives each session a session filter that attaches a
// ControlFilter to every such connection.
#pragma once

#include "Interfaces/FtpFilter.h"
#include "Interfaces/Fwx.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"

class FtpFilter : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<FtpFilter, &CLSID_FtpFilter>,
                  public IFWXFilter {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(FtpFilter)
    BEGIN_COM_MAP(FtpFilter)
    COM_INTERFACE_ENTRY(IFWXFilter)
    END_COM_MAP()

    static constexpr USHORT kControlPort = 21;

    FtpFilter();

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
