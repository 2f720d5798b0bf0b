/*
 * Lists the configuration's groups as child nodes and offers the wizard that creates another.
 * LoadChildren turns each record into a GroupNode, while CreatePropertyPages hands a fresh
 * GroupSheetData to the wizard pages.
 */
#include "GroupsNode.h"

#include "ConsoleResources.h"
#include "GroupNode.h"
#include "GroupPages.h"
#include "GroupSheetData.h"
#include "SubsetRequest.h"

namespace ubraconsole {
namespace {

const RecordsNode::Profile kGroupsProfile{
    u"groups",
    IDB_GROUPS_HEADER,
    IDS_GROUP_SHEET_TITLE,
    IDS_CONFIRM_DELETE_GROUP,
    IDS_CANNOT_DELETE_GROUP,
    {{{u"addgroup.gif", IDS_TASK_ADD_GROUP, IDS_TASK_ADD_GROUP_HELP},
      {u"editgroup.gif", IDS_TASK_EDIT_GROUP, IDS_TASK_EDIT_GROUP_HELP},
      {u"delgroup.gif", IDS_TASK_DELETE_GROUP, IDS_TASK_DELETE_GROUP_HELP}}},
};

}  // namespace

GroupsNode::GroupsNode(ComponentData* owner, ServerConnection* connection)
    : RecordsNode(owner, connection, NodeClass::Groups, kGroupsProfile)
{
}

HRESULT GroupsNode::LoadChildren()
{
    CComPtr<IGroups> groups;
    HRESULT hr = RequestGroupsPolicies(ConfigManagerOf(this), requestWrite, groups);
    if (FAILED(hr)) return hr;
    LONG count = 0;
    GroupInfoT* block = nullptr;
    hr = groups->getGroups(&count, &block);
    if (FAILED(hr)) return hr;
    // The temporary NodePtr gives up its reference at the end of the statement; the child lives on
    // through the node tree.
    for (Held<GroupInfoT>& group : TakeRecords(block, count))
        AddChild(NodePtr<SnapinNode>::Adopt(new GroupNode(owner_, connection_, std::move(group))).get());
    // Set only after the whole listing succeeded, so a failure does not count as built.
    childrenBuilt_ = true;
    return S_OK;
}

HRESULT GroupsNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR, IUnknown*, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return S_FALSE;
    if (!callback) return E_POINTER;
    // An all-zero record has the null id, by which GroupSheetData knows a new group.
    const GroupInfoT none{};
    // This reference ends on return; the pages keep the data alive with their own.
    const auto data = SheetDataPtr<GroupSheetData>::Adopt(new GroupSheetData(none, this));
    if (!data->Usable()) return S_FALSE;
    return AddGroupWizardPages(callback, data.get());
}

}  // namespace ubraconsole
