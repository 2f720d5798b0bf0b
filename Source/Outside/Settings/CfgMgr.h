// The configuration server's class: hands out one object per subset request
// and stores what a write object changed when it is committed.
#pragma once

#include "Interfaces/Settings.h"
#include "Platform/Com/Com.h"

class CCfgMgr : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CCfgMgr, &CLSID_CfgMgr>,
                public ICfgMgr {
public:
    DECLARE_REGISTRY_RESOURCEID(101)
    DECLARE_NOT_AGGREGATABLE(CCfgMgr)
    BEGIN_COM_MAP(CCfgMgr)
    COM_INTERFACE_ENTRY(ICfgMgr)
    END_COM_MAP()

    HRESULT commitObject(IUnknown* pObject) override;
    HRESULT requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** ppObject) override;
    HRESULT loadDefaultsToObject(IUnknown* pObj) override;
    HRESULT restoreDefaults(ULONG subsetID) override;
};
