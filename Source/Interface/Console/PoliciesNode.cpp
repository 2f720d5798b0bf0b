/*
 * Supplies the policies node with its texts and pictures, its children and the pages of the wizard
 * that creates a policy. The shared behaviour comes from RecordsNode, driven by the profile below.
 * LoadChildren turns the policies listed by the server into one PolicyNode each.
 */
#include "PoliciesNode.h"

#include "ConsoleResources.h"
#include "PolicyNode.h"
#include "PolicyPages.h"
#include "PolicySheetData.h"
#include "SubsetRequest.h"

namespace ubraconsole {
namespace {

const RecordsNode::Profile kPoliciesProfile{
    u"policies",
    IDB_POLICIES_HEADER,
    IDS_POLICY_SHEET_TITLE,
    IDS_CONFIRM_DELETE_POLICY,
    IDS_CANNOT_DELETE_POLICY,
    {{{u"addpolicy.gif", IDS_TASK_ADD_POLICY, IDS_TASK_ADD_POLICY_HELP},
      {u"editpolicy.gif", IDS_TASK_EDIT_POLICY, IDS_TASK_EDIT_POLICY_HELP},
      {u"delpolicy.gif", IDS_TASK_DELETE_POLICY, IDS_TASK_DELETE_POLICY_HELP}}},
};

}  // namespace

PoliciesNode::PoliciesNode(ComponentData* owner, ServerConnection* connection)
    : RecordsNode(owner, connection, NodeClass::Policies, kPoliciesProfile)
{
}

HRESULT PoliciesNode::LoadChildren()
{
    // The write object is only read here and goes uncommitted.
    CComPtr<IPolicies> policies;
    HRESULT hr = RequestGroupsPolicies(ConfigManagerOf(this), requestWrite, policies);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    PolicyInfoT* block = nullptr;
    hr = policies->getPolicies(&count, &block);
    if (FAILED(hr)) return hr;
    // Each record is moved into its node, which holds it from then on.
    for (Held<PolicyInfoT>& policy : TakeRecords(block, count))
        AddChild(NodePtr<SnapinNode>::Adopt(new PolicyNode(owner_, connection_, std::move(policy))).get());
    // Set only after the whole list was added, so a failed request leaves the children marked as
    // not built.
    childrenBuilt_ = true;
    return S_OK;
}

HRESULT PoliciesNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR, IUnknown*,
                                          DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return S_FALSE;
    if (!callback) return E_POINTER;
    // A zeroed record stands for a policy that does not exist yet; PolicyNode passes its own
    // record instead.
    const PolicyInfoT none{};
    const auto data = SheetDataPtr<PolicySheetData>::Adopt(new PolicySheetData(none, this));
    // S_FALSE adds no pages and is not an error code.
    if (!data->Ready()) return S_FALSE;
    return AddPolicyWizardPages(callback, data.get());
}

}  // namespace ubraconsole
