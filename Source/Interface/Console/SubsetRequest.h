// The groups and policies of the configuration server: one object of the
// subset, requested for reading or writing, as its IGroups or IPolicies.
#pragma once

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace ubraconsole {

class SnapinNode;

// The configuration server of a node's managed server, for the calling
// thread; null when there is none.
CComPtr<ICfgMgr> ConfigManagerOf(const SnapinNode* node);

// E_FAIL without a configuration server or when the object does not answer `I`.
template <class I>
HRESULT RequestGroupsPolicies(ICfgMgr* cfg, RequestTypeT type, CComPtr<I>& subset)
{
    if (!cfg) return E_FAIL;
    CComPtr<IUnknown> object;
    const HRESULT hr = cfg->requestObject(PSS_GroupsPolicies, type, &object);
    if (FAILED(hr)) return hr;
    CComQIPtr<I> typed(object);
    if (!typed) return E_FAIL;
    subset = typed;
    return S_OK;
}

}  // namespace ubraconsole
