/*
 * Answers the console's calls for one view by finding the node concerned and passing the call on.
 * Calls that carry a cookie go through the owner's NodeOfCookie, those that carry a data object
 * through ResolveDataObject; special data objects are turned away before that. A result other than
 * S_OK from resolving normally goes straight back to the console. Initialize must come first, as
 * it stores the console that Notify hands to the nodes, and Destroy lets go of it.
 */
#include "Component.h"

#include "ComponentData.h"
#include "DataObjectResolver.h"
#include "SharedRoutines.h"
#include "ModuleResources.h"
#include "TaskEnumerator.h"

namespace ubraconsole {
namespace {

// The methods other than the two Notify: a null data object gives `whenNull`,
// the console's special values E_FAIL.
bool Refused(IDataObject* data, HRESULT whenNull, HRESULT* result)
{
    // The result is written only when true is returned; callers return it at once and otherwise go
    // on to resolve the data object.
    if (!data) {
        *result = whenNull;
        return true;
    }
    if (IsSpecialDataObject(data)) {
        *result = E_FAIL;
        return true;
    }
    return false;
}

// Takes in 0 as well as the negative special cookies. GetDisplayInfo has its own test that leaves
// 0 out, so there 0 goes on to NodeOfCookie and stands for the main node.
bool IsConsoleCookie(MMC_COOKIE cookie) { return cookie >= -10 && cookie <= 0; }

}  // namespace

HRESULT Component::Initialize(IConsole* console)
{
    if (!console) return E_POINTER;
    console_ = console;
    CComQIPtr<IHeaderCtrl> header(console);
    if (!header) return E_NOINTERFACE;
    return console_->SetHeader(header);
}

HRESULT Component::Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    // A null data object is not refused here but left to ResolveDataObject, which gets true from
    // the two Notify methods and false elsewhere.
    if (IsSpecialDataObject(data) || !owner_) return S_FALSE;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, true);
    if (resolved.result != S_OK) return resolved.result;
    // A borrowed pointer: resolved holds the node and must stay alive until the event has been
    // handled.
    SnapinNode* node = resolved.node.get();
    // The node sees each event here first and can stop it: anything but S_OK, S_FALSE included, is
    // returned without reaching the switch.
    const HRESULT prepared = node->PrepareNotify(event, arg, param, this);
    if (prepared != S_OK) return prepared;
    switch (event) {
    case MMCN_ADD_IMAGES: return node->OnAddImages(reinterpret_cast<IImageList*>(arg), param);
    case MMCN_RENAME: return node->OnRename(param);
    case MMCN_SELECT:
        // The high word tells selected from deselected, the low word whether the item is in the
        // scope pane: 0x00010001 selects a scope item, 0x00010000 a result item, and 0x00000001
        // deselects a scope item.
        return HIWORD(arg) ? node->OnSelect(console_, LOWORD(arg)) : node->OnDeselect(console_, LOWORD(arg));
    case MMCN_SHOW:
        // A nonzero arg means the node's view is being shown, zero that it is being left; param is
        // the scope item in both cases.
        return arg ? node->OnShow(this, static_cast<HSCOPEITEM>(param)) : node->OnHide(this, static_cast<HSCOPEITEM>(param));
    case MMCN_VIEW_CHANGE: return node->OnViewChange(console_);
    case MMCN_LISTPAD: return arg ? node->OnListPad(console_) : node->OnListPadDetach(console_);
    default: return S_OK;
    }
}

HRESULT Component::Destroy(MMC_COOKIE)
{
    // Drops the reference the view holds on the console, which could otherwise keep both alive.
    console_.Release();
    return S_OK;
}

HRESULT Component::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data)
{
    // Tested before the output pointer, so for these cookies nothing is written to it.
    if (IsConsoleCookie(cookie)) return S_FALSE;
    if (!data) return E_POINTER;
    *data = nullptr;
    const NodePtr<SnapinNode> node = owner_ ? owner_->NodeOfCookie(cookie) : NodePtr<SnapinNode>();
    if (!node) return E_FAIL;
    return node->CreateDataObject(data, type);
}

HRESULT Component::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* view, LONG* options)
{
    if (!view || !options) return E_POINTER;
    *view = nullptr;
    const NodePtr<SnapinNode> node = owner_ ? owner_->NodeOfCookie(cookie) : NodePtr<SnapinNode>();
    if (!node) return E_FAIL;
    return node->GetResultViewType(this, view, options);
}

HRESULT Component::GetDisplayInfo(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    if (item->lParam >= -10 && item->lParam <= -1) return S_FALSE;
    const NodePtr<SnapinNode> node = owner_ ? owner_->NodeOfCookie(item->lParam) : NodePtr<SnapinNode>();
    if (!node) return E_FAIL;
    return node->GetResultDisplayInfo(item);
}

HRESULT Component::CompareObjects(IDataObject*, IDataObject*) { return E_NOTIMPL; }

HRESULT Component::TaskNotify(IDataObject* data, VARIANT* arg, VARIANT* param)
{
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    // A command that is not a VT_I4 number, such as a string, reaches the node as task -1.
    const LONG_PTR task = arg && arg->vt == VT_I4 ? arg->lVal : -1;
    return resolved.node->TaskNotify(this, task, param);
}

HRESULT Component::EnumTasks(IDataObject* data, LPOLESTR group, IEnumTASK** tasks)
{
    if (tasks) *tasks = nullptr;
    HRESULT result = S_OK;
    // Unlike the other methods, a null data object counts as a success without tasks here.
    if (Refused(data, S_OK, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    // A failure to read the data object gives no tasks, and no error.
    if (FAILED(resolved.result)) return S_OK;
    if (resolved.result != S_OK) return resolved.result;
    std::vector<TaskRecord> records;
    const HRESULT hr = resolved.node->EnumTasks(&records, group);
    if (FAILED(hr)) return hr;
    // The output stays null with S_OK when there is nothing to list, so a caller must check the
    // pointer too.
    if (records.empty() || !tasks) return S_OK;
    return TaskEnumerator::Create(std::move(records), tasks);
}

namespace {

HRESULT TaskpadText(ComponentData* owner, LPOLESTR group, LPOLESTR* out, bool title)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // An unknown or null group is no error: the text stays null and the result is S_OK.
    const TaskpadInfo* taskpad = owner && group ? owner->TaskpadFor(group) : nullptr;
    if (!taskpad) return S_OK;
    *out = CopyToTaskMemory(title ? taskpad->title : taskpad->text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT Component::GetTitle(LPOLESTR group, LPOLESTR* title) { return TaskpadText(owner_, group, title, true); }

HRESULT Component::GetDescriptiveText(LPOLESTR group, LPOLESTR* text)
{
    return TaskpadText(owner_, group, text, false);
}

HRESULT Component::GetBackground(LPOLESTR, MMC_TASK_DISPLAY_OBJECT*) { return E_NOTIMPL; }

HRESULT Component::GetListPadInfo(LPOLESTR, MMC_LISTPAD_INFO*) { return E_NOTIMPL; }

HRESULT Component::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* data)
{
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->CreatePropertyPages(callback, handle, GetUnknown(), resolved.type);
}

HRESULT Component::QueryPagesFor(IDataObject* data)
{
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->QueryPagesFor(resolved.type);
}

HRESULT Component::GetWatermarks(IDataObject* data, HBITMAP* watermark, HBITMAP* header, HPALETTE* palette,
                                 BOOL* stretch)
{
    // Cleared before anything can fail, so no early return leaves a stale handle. The palette
    // stays null even on success.
    if (watermark) *watermark = nullptr;
    if (header) *header = nullptr;
    if (palette) *palette = nullptr;
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    UINT bitmap = 0;
    const HRESULT hr = resolved.node->GetWatermarks(&bitmap);
    // A node without pictures of its own gets none: nothing is loaded for it.
    if (FAILED(hr)) return hr;
    // The header picture is the node's own, while the watermark is the same for every node that
    // has one.
    if (header) *header = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(bitmap));
    if (watermark) *watermark = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(IDB_WATERMARK));
    if (stretch) *stretch = TRUE;
    return hr;
}

HRESULT Component::AddMenuItems(IDataObject* data, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed)
{
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->AddMenuItems(callback, insertionAllowed);
}

HRESULT Component::Command(LONG command, IDataObject* data)
{
    HRESULT result = S_OK;
    if (Refused(data, E_POINTER, &result)) return result;
    const ResolvedNode resolved = ResolveDataObject(*owner_, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->Command(command);
}

}  // namespace ubraconsole
