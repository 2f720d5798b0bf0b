// The class object handed to the firewall with an announced data
// connection: when that connection comes, the firewall asks it for the
// connection's data filter. One factory makes one ScannerFilter.
#pragma once

#include "Interfaces/Fwx.h"
#include "ModuleObjects.h"
#include "Platform/Com/Com.h"

class ControlFilter;

class ScannerFilterFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(ScannerFilterFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    // Called by the control filter right after making it, before the
    // firewall has it.
    void Init(IFWXFirewall* firewall, IFWXSession* session, ControlFilter* controlFilter, LONG sequence);

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    filters::ModuleObject counted_;
    CComPtr<IFWXFirewall> firewall_;
    CComPtr<IFWXSession> session_;
    CComPtr<ControlFilter> controlFilter_;
    LONG sequence_ = 0;
    bool used_ = false;
};
