/*
 * Represents one group as a row of the result pane. Refreshing and deleting each request the
 * groups from the configuration manager anew, since the node holds only its own copy of the
 * record.
 */
#include "GroupNode.h"

#include "GroupPages.h"
#include "GroupSheetData.h"
#include "SubsetRequest.h"

namespace ubraconsole {

GroupNode::GroupNode(ComponentData* owner, ServerConnection* connection, Held<GroupInfoT> group)
    : RecordNode(owner, connection, NodeClass::Group), group_(std::move(group))
{
    ShowTexts(group_.Name(), group_.Text(&GroupInfoT::description));
}

HRESULT GroupNode::OnViewChange(IConsole* console)
{
    CComPtr<IGroups> groups;
    HRESULT hr = RequestGroupsPolicies(ConfigManagerOf(this), requestRead, groups);
    if (FAILED(hr)) return hr;
    GroupInfoT current{};
    hr = groups->getGroupInfo(group_->id, &current);
    if (FAILED(hr)) return hr;
    // The copy is replaced only after a successful read, so a failure leaves the old record and
    // texts in place.
    group_ = Held<GroupInfoT>::Adopt(current);
    ShowTexts(group_.Name(), group_.Text(&GroupInfoT::description));
    return UpdateResultItem(console);
}

HRESULT GroupNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR, IUnknown*, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return S_FALSE;
    if (!callback) return E_POINTER;
    const auto data = SheetDataPtr<GroupSheetData>::Adopt(new GroupSheetData(group_.get(), this));
    if (!data->Usable()) return S_FALSE;
    return AddGroupSheetPages(callback, data.get());
}

HRESULT GroupNode::Delete(IConsole* console)
{
    const CComPtr<ICfgMgr> cfg = ConfigManagerOf(this);
    CComPtr<IGroups> groups;
    HRESULT hr = RequestGroupsPolicies(cfg, requestWrite, groups);
    if (SUCCEEDED(hr)) hr = groups->deleteGroup(group_->id);
    // The deletion is made on the requested object and stored by this commit. The row goes last,
    // so a group that could not be deleted stays in the list.
    if (SUCCEEDED(hr)) hr = cfg->commitObject(groups);
    if (SUCCEEDED(hr)) hr = DeleteResultItem(console);
    return hr;
}

}  // namespace ubraconsole
