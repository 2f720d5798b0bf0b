/*
 * Gives the base behaviour of a console node: a counted object that holds counted children and
 * serves as its own cookie in scope items, result items and property sheets. PrepareNotify runs
 * LoadChildren until childrenBuilt_ is set; OnExpand or OnListPad then inserts the children and
 * stores the ids the console returns. Item texts are inserted as callbacks, which the display-info
 * methods can answer later from the node's current strings. Most other notifications answer
 * S_FALSE or S_OK and do nothing until a derived node overrides them.
 */
#include "SnapinNode.h"

#include <algorithm>

#include "Component.h"
#include "ComponentData.h"
#include "ConsoleResources.h"
#include "SnapinDataObject.h"
#include "ModuleResources.h"

namespace ubraconsole {
namespace {

// Kept at namespace scope because GetColumnInfo returns a reference to it.
const std::u16string kOverrideColumnInfo = u"Override GetColumnInfo";

}  // namespace

SnapinNode::SnapinNode(ComponentData* owner, ServerConnection* connection, NodeClass nodeClass)
    : owner_(owner), connection_(connection)
{
    const NodeTypeRow& row = NodeTypeOf(nodeClass);
    kind_ = row.kind;
    displayName_ = LoadText(row.nameId);
    nodeType_ = row.nodeType;
    image_ = row.image;
    openImage_ = row.openImage;
}

SnapinNode::~SnapinNode() { ClearChildren(); }

ULONG SnapinNode::AddRef() { return ++references_; }

ULONG SnapinNode::Release()
{
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

// Takes a reference of its own, so the caller keeps the one it had. A new node starts at 1 and
// stands at 2 after being added; its creator must still release the first.
void SnapinNode::AddChild(SnapinNode* child)
{
    if (!child) return;
    child->AddRef();
    children_.push_back(child);
}

void SnapinNode::ClearChildren()
{
    // The list is emptied before any release, since a release may run a child's destructor; code
    // reached from there finds no half-released list.
    std::vector<SnapinNode*> children;
    children.swap(children_);
    for (SnapinNode* child : children) child->Release();
}

// A node that is not in the list keeps its count. Otherwise the list's reference is dropped, which
// may delete the child, so the caller needs its own reference to go on using it.
void SnapinNode::RemoveChild(SnapinNode* child)
{
    const auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    children_.erase(it);
    child->Release();
}

// The base has nothing to load and only sets the flag. An override that leaves the flag unset is
// called again at the next PrepareNotify.
HRESULT SnapinNode::LoadChildren()
{
    childrenBuilt_ = true;
    return S_OK;
}

const std::u16string& SnapinNode::GetDisplayName() { return displayName_; }

const GUID& SnapinNode::GetNodeType() { return nodeType_; }

// Fills only the fields the mask asks for. The name is lent, not copied: the pointer holds only
// while the node lives and its name is unchanged.
HRESULT SnapinNode::GetScopeDisplayInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->mask & SDI_STR) item->displayname = const_cast<LPOLESTR>(GetDisplayName().c_str());
    if (item->mask & SDI_IMAGE) item->nImage = image_;
    if (item->mask & SDI_OPENIMAGE) item->nOpenImage = openImage_;
    if (item->mask & SDI_STATE) item->nState = 0;
    // The cookie is a bare pointer and adds no reference; the parent's list or another holder must
    // keep the node alive while the item exists.
    if (item->mask & SDI_PARAM) item->lParam = reinterpret_cast<LPARAM>(this);
    return S_OK;
}

HRESULT SnapinNode::GetResultDisplayInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->mask & RDI_STR) item->str = const_cast<LPOLESTR>(GetColumnInfo(item->nCol).c_str());
    if (item->mask & RDI_IMAGE) item->nImage = image_;
    if (item->mask & RDI_PARAM) item->lParam = reinterpret_cast<LPARAM>(this);
    // Scope items shown in the result pane leave nIndex untouched.
    if (!item->bScopeItem && (item->mask & RDI_INDEX)) item->nIndex = 0;
    return S_OK;
}

void SnapinNode::SetScopeItemId(HSCOPEITEM item) { scopeItem_ = item; }

void SnapinNode::SetResultItemId(HRESULTITEM item) { resultItem_ = item; }

const std::u16string& SnapinNode::GetColumnInfo(int column)
{
    // Column 0 is the display name; any other column gives the placeholder until a derived node
    // overrides this.
    return column == 0 ? GetDisplayName() : kOverrideColumnInfo;
}

HRESULT SnapinNode::CreateDataObject(IDataObject** data, DATA_OBJECT_TYPES type)
{
    return SnapinDataObject::Create(this, type, data);
}

HRESULT SnapinNode::AttachParentData(IDataObject*) { return S_OK; }

HRESULT SnapinNode::GetResultViewType(Component*, LPOLESTR*, LONG*) { return E_NOTIMPL; }

HRESULT SnapinNode::PrepareNotify(MMC_NOTIFY_TYPE, LPARAM, LPARAM, Component*)
{
    return childrenBuilt_ ? S_OK : LoadChildren();
}

HRESULT SnapinNode::OnExpand(IConsole* console, HSCOPEITEM item)
{
    // The item given is this node's own (for the ISA-extension node: ISA's node).
    scopeItem_ = item;
    // Only kind 1 puts its children into the scope tree; kind 2 lists them in the result pane
    // through OnListPad.
    if (kind_ != 1) return S_OK;
    CComQIPtr<IConsoleNameSpace> nameSpace(console);
    if (!nameSpace) return E_NOINTERFACE;
    HRESULT result = S_OK;
    for (SnapinNode* child : children_) {
        SCOPEDATAITEM scope{};
        scope.mask = SDI_STR | SDI_IMAGE | SDI_OPENIMAGE | SDI_PARAM;
        child->GetScopeDisplayInfo(&scope);
        // Replaces the text just filled in, so the console asks for the name whenever it draws the
        // item and no pointer into the child's string is left with it.
        scope.displayname = MMC_CALLBACK;
        scope.relativeID = scopeItem_;
        result = nameSpace->InsertItem(&scope);
        // InsertItem writes the new item's id into scope.ID. The child needs it for SelectInScope
        // and as the parent id when it is expanded itself.
        if (SUCCEEDED(result)) child->SetScopeItemId(scope.ID);
    }
    // A failed insert does not stop the loop; the result is that of the last child, or S_OK
    // without children.
    return result;
}

HRESULT SnapinNode::OnCollapse(IConsole*, HSCOPEITEM) { return S_FALSE; }

HRESULT SnapinNode::InsertColumns(IConsole*) { return S_FALSE; }

HRESULT SnapinNode::OnShow(Component*, HSCOPEITEM item)
{
    scopeItem_ = item;
    return S_OK;
}

HRESULT SnapinNode::OnHide(Component*, HSCOPEITEM) { return S_FALSE; }

HRESULT SnapinNode::OnViewChange(IConsole*) { return S_FALSE; }

HRESULT SnapinNode::OnSelect(IConsole*, WORD) { return S_FALSE; }

HRESULT SnapinNode::OnDeselect(IConsole*, WORD) { return S_FALSE; }

HRESULT SnapinNode::OnAddImages(IImageList* images, LPARAM) { return ComponentData::SetImageStrip(images); }

HRESULT SnapinNode::OnRename(LPARAM) { return S_FALSE; }

HRESULT SnapinNode::OnListPad(IConsole* console)
{
    CComQIPtr<IResultData> results(console);
    if (!results) return E_NOINTERFACE;
    if (kind_ != 2) return S_OK;
    // Columns must exist before list items are inserted. The base answer S_FALSE is a success
    // code, so FAILED lets it through and the children are still listed.
    HRESULT result = InsertColumns(console);
    if (FAILED(result)) return result;
    for (SnapinNode* child : children_) {
        RESULTDATAITEM item{};
        item.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
        child->GetResultDisplayInfo(&item);
        item.str = MMC_CALLBACK;
        result = results->InsertItem(&item);
        if (SUCCEEDED(result)) child->SetResultItemId(item.itemID);
    }
    return result;
}

HRESULT SnapinNode::OnListPadDetach(IConsole*) { return S_FALSE; }

HRESULT SnapinNode::AddMenuItems(LPCONTEXTMENUCALLBACK, LONG*) { return S_FALSE; }

HRESULT SnapinNode::Command(LONG) { return S_FALSE; }

HRESULT SnapinNode::TaskNotify(Component*, LONG_PTR, VARIANT*) { return S_FALSE; }

HRESULT SnapinNode::EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR)
{
    // Cleared so that a reused vector does not carry over an earlier group's tasks.
    if (tasks) tasks->clear();
    return S_OK;
}

HRESULT SnapinNode::QueryPagesFor(DATA_OBJECT_TYPES) { return S_FALSE; }

HRESULT SnapinNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK, LONG_PTR, IUnknown*, DATA_OBJECT_TYPES)
{
    return S_OK;
}

HRESULT SnapinNode::GetWatermarks(UINT*) { return E_NOTIMPL; }

// The provider needs its calls in this order: create the sheet, add the pages, show it. The node's
// address is the sheet's cookie, and an empty title falls back to the string table.
HRESULT SnapinNode::ShowPropertySheet(Component* component, const std::u16string& title, bool withApply)
{
    if (!component) return E_POINTER;
    CComQIPtr<IPropertySheetProvider> provider(component->Console());
    if (!provider) return E_FAIL;
    const std::u16string caption = title.empty() ? LoadText(IDS_SHEET_TITLE) : title;
    CComPtr<IDataObject> data;
    HRESULT hr = CreateDataObject(&data, CCT_SCOPE);
    if (FAILED(hr)) return hr;
    DWORD options = MMC_PSO_NO_PROPTITLE;
    // Without this flag the sheet has an Apply button.
    if (!withApply) options |= MMC_PSO_NOAPPLYNOW;
    hr = provider->CreatePropertySheet(caption.c_str(), TRUE, reinterpret_cast<MMC_COOKIE>(this), data, options);
    if (FAILED(hr)) return hr;
    // The console asks the component passed here for the pages, using the data object given above.
    hr = provider->AddPrimaryPages(component->GetUnknown(), TRUE, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    return provider->Show(0, 0);
}

HRESULT SnapinNode::ShowWizard(Component* component)
{
    if (!component) return E_POINTER;
    CComQIPtr<IPropertySheetProvider> provider(component->Console());
    if (!provider) return E_FAIL;
    const std::u16string caption = LoadText(IDS_SHEET_TITLE);
    CComPtr<IDataObject> data;
    HRESULT hr = CreateDataObject(&data, CCT_SCOPE);
    if (FAILED(hr)) return hr;
    // FALSE asks for a wizard, where ShowPropertySheet passes TRUE for a sheet.
    hr = provider->CreatePropertySheet(caption.c_str(), FALSE, reinterpret_cast<MMC_COOKIE>(this), data,
                                       MMC_PSO_NEWWIZARDTYPE);
    if (FAILED(hr)) return hr;
    hr = provider->AddPrimaryPages(component->GetUnknown(), TRUE, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    // Stays null if the console gives no window; Show then gets 0, as in ShowPropertySheet.
    HWND main = nullptr;
    component->Console()->GetMainWindow(&main);
    return provider->Show(reinterpret_cast<LONG_PTR>(main), 0);
}

HRESULT SnapinNode::SelectInScope()
{
    IConsole* console = owner_ ? owner_->Console() : nullptr;
    if (!console) return E_UNEXPECTED;
    // scopeItem_ is 0 until the parent's OnExpand, or this node's own OnExpand or OnShow, has
    // stored an id.
    return console->SelectScopeItem(scopeItem_);
}

}  // namespace ubraconsole
