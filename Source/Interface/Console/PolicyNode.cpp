/*
 * Holds one policy's record and keeps the row in the result list in step with it. The id in the
 * record is the key for both re-reading and deleting; the sheet works on data built from the
 * record, and the node picks up changes through OnViewChange.
 */
#include "PolicyNode.h"

#include "PolicyPages.h"
#include "PolicySheetData.h"
#include "SubsetRequest.h"

namespace ubraconsole {

PolicyNode::PolicyNode(ComponentData* owner, ServerConnection* connection, Held<PolicyInfoT> policy)
    : RecordNode(owner, connection, NodeClass::Policy), policy_(std::move(policy))
{
    ShowTexts(policy_.Name(), policy_.Text(&PolicyInfoT::description));
}

HRESULT PolicyNode::OnViewChange(IConsole* console)
{
    CComPtr<IPolicies> policies;
    HRESULT hr = RequestGroupsPolicies(ConfigManagerOf(this), requestRead, policies);
    if (FAILED(hr)) return hr;
    PolicyInfoT current{};
    hr = policies->getPolicyInfo(policy_->id, &current);
    // The old record and texts stay in place unless the new ones were read.
    if (FAILED(hr)) return hr;
    // Adopt takes over the record getPolicyInfo filled, without a second copy.
    policy_ = Held<PolicyInfoT>::Adopt(current);
    ShowTexts(policy_.Name(), policy_.Text(&PolicyInfoT::description));
    return UpdateResultItem(console);
}

HRESULT PolicyNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR, IUnknown*, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return S_FALSE;
    if (!callback) return E_POINTER;
    const auto data = SheetDataPtr<PolicySheetData>::Adopt(new PolicySheetData(policy_.get(), this));
    if (!data->Ready()) return S_FALSE;
    return AddPolicySheetPages(callback, data.get());
}

HRESULT PolicyNode::Delete(IConsole* console)
{
    // Held in a variable because the same manager must hand out the write object and commit it.
    const CComPtr<ICfgMgr> cfg = ConfigManagerOf(this);
    CComPtr<IPolicies> policies;
    HRESULT hr = RequestGroupsPolicies(cfg, requestWrite, policies);
    if (SUCCEEDED(hr)) hr = policies->deletePolicy(policy_->id);
    if (SUCCEEDED(hr)) hr = cfg->commitObject(policies);
    // Each step needs the one before it to succeed, so the row leaves the list only after the
    // deletion was committed.
    if (SUCCEEDED(hr)) hr = DeleteResultItem(console);
    return hr;
}

}  // namespace ubraconsole
