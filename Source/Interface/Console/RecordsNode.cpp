/*
 * Runs a container node whose children are listed in the result pane of a taskpad. Showing the
 * node records the view's console in showing_, and a view change rebuilds the children but refills
 * the list only for a console recorded there. The profile's tasks are numbered from 0, and
 * TaskNotify turns those numbers into the wizard, the selected item's sheet or its deletion. A
 * result item carries its child's pointer in lParam, which is how a selection leads back to a
 * node.
 */
#include "RecordsNode.h"

#include <algorithm>

#include "Component.h"
#include "ComponentData.h"
#include "MainNode.h"
#include "ModuleResources.h"
#include "SharedRoutines.h"

namespace ubraconsole {

HRESULT RecordsNode::GetResultViewType(Component*, LPOLESTR* view, LONG* options)
{
    if (!view || !options) return E_POINTER;
    *view = CopyToTaskMemory(TaskpadAddress(u"listviewtaskpad.htm", u"listpad.htm", profile_.taskpad));
    *options = MMC_VIEW_OPTIONS_NONE;
    return *view ? S_OK : E_OUTOFMEMORY;
}

// The image strip is set before the columns go in, and the first failing step ends the work.
// Column 0 takes the name and column 1 the description, the order in which RecordNode supplies its
// texts.
HRESULT RecordsNode::InsertColumns(IConsole* console)
{
    if (!console) return E_POINTER;
    CComPtr<IImageList> images;
    if (FAILED(console->QueryResultImageList(&images)) || !images) return E_UNEXPECTED;
    HRESULT hr = ComponentData::SetImageStrip(images);
    if (FAILED(hr)) return hr;
    CComQIPtr<IHeaderCtrl> header(console);
    if (!header) return E_NOINTERFACE;
    hr = header->InsertColumn(0, LoadText(IDS_COLUMN_NAME).c_str(), LVCFMT_LEFT, 100);
    if (SUCCEEDED(hr)) hr = header->InsertColumn(1, LoadText(IDS_COLUMN_DESCRIPTION).c_str(), LVCFMT_LEFT, 200);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT RecordsNode::OnShow(Component* component, HSCOPEITEM item)
{
    IConsole* console = component ? component->Console() : nullptr;
    // A console is recorded once, however often it shows the node. Null is never recorded, so
    // OnHide without a console removes nothing.
    if (console && std::find(showing_.begin(), showing_.end(), console) == showing_.end()) showing_.push_back(console);
    return SnapinNode::OnShow(component, item);
}

HRESULT RecordsNode::OnHide(Component* component, HSCOPEITEM item)
{
    IConsole* console = component ? component->Console() : nullptr;
    showing_.erase(std::remove(showing_.begin(), showing_.end(), console), showing_.end());
    return SnapinNode::OnHide(component, item);
}

HRESULT RecordsNode::OnViewChange(IConsole* console)
{
    CComQIPtr<IResultData> results(console);
    if (!results) return E_NOINTERFACE;
    const bool shown = std::find(showing_.begin(), showing_.end(), console) != showing_.end();
    // The items go before the children, because they hold the children's pointers in lParam.
    if (shown) results->DeleteAllRsltItems();
    ClearChildren();
    childrenBuilt_ = false;
    HRESULT hr = LoadChildren();
    // For a console that shows another node the children are reloaded, but no item is inserted
    // into its list.
    if (FAILED(hr) || !shown) return hr;
    for (SnapinNode* child : children_) {
        RESULTDATAITEM item{};
        item.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
        child->GetResultDisplayInfo(&item);
        // Replaces any text the child filled in: the console then asks for the text when it
        // displays the item.
        item.str = MMC_CALLBACK;
        hr = results->InsertItem(&item);
        if (SUCCEEDED(hr)) child->SetResultItemId(item.itemID);
    }
    return S_OK;
}

HRESULT RecordsNode::EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR)
{
    if (!tasks) return E_POINTER;
    tasks->clear();
    // The command is the task's position in the profile: 0 create, 1 open, 2 delete. TaskNotify
    // switches on the same numbers, so the two must change together.
    LONG_PTR command = 0;
    for (const Profile::Task& task : profile_.tasks)
        tasks->push_back({u"res://" + ModulePath() + u"/" + task.picture, LoadText(task.text), LoadText(task.help),
                          command++});
    return S_OK;
}

HRESULT RecordsNode::TaskNotify(Component* component, LONG_PTR task, VARIANT*)
{
    switch (task) {
    case 0: ShowWizard(component); return S_OK;
    case 1: OpenSelected(component); return S_OK;
    case 2: return DeleteSelected(component);
    default: return S_OK;
    }
}

HRESULT RecordsNode::GetWatermarks(UINT* bitmap)
{
    if (!bitmap) return E_POINTER;
    *bitmap = profile_.headerBitmap;
    return S_OK;
}

HRESULT RecordsNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
}

RecordNode* RecordsNode::SelectedChild(Component* component) const
{
    CComQIPtr<IResultData> results(component ? component->Console() : nullptr);
    if (!results) return nullptr;
    RESULTDATAITEM item{};
    item.mask = RDI_STATE | RDI_PARAM;
    // With -1 the search starts at the first item; -1 is also what comes back when nothing is
    // selected.
    item.nIndex = -1;
    item.nState = LVIS_SELECTED;
    if (FAILED(results->GetNextItem(&item)) || item.nIndex == -1) return nullptr;
    // Only an item of this node's own children is taken for one.
    for (SnapinNode* child : children_)
        if (reinterpret_cast<LPARAM>(child) == item.lParam) return static_cast<RecordNode*>(child);
    return nullptr;
}

HRESULT RecordsNode::OpenSelected(Component* component)
{
    RecordNode* child = SelectedChild(component);
    if (!child) return S_OK;
    // Holds the child while its sheet is being opened, even if the list is rebuilt meanwhile.
    NodePtr<RecordNode> held(child);
    return child->ShowPropertySheet(component, LoadText(profile_.sheetTitle), false);
}

HRESULT RecordsNode::DeleteSelected(Component* component)
{
    RecordNode* child = SelectedChild(component);
    if (!child) return S_OK;
    // The component and its console are not null here, since SelectedChild finds no child without
    // them.
    IConsole* console = component->Console();
    // Stays 0 if the question cannot be shown, which counts as a no; the second button, No, is the
    // default.
    int answer = 0;
    console->MessageBox(LoadText(profile_.confirmDelete).c_str(), u"", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                        &answer);
    if (answer != IDYES) return S_OK;
    NodePtr<RecordNode> held(child);
    const HRESULT hr = child->Delete(console);
    if (FAILED(hr)) {
        console->MessageBox(LoadText(profile_.deleteFailed).c_str(), u"", MB_OK, &answer);
        return hr;
    }
    // Only after a successful deletion does the child leave the list; held keeps it alive up to
    // the return.
    RemoveChild(child);
    return S_OK;
}

}  // namespace ubraconsole
