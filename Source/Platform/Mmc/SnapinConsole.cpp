// The console objects a snap-in is given: its component data's console (the
// scope pane) and its component's console (also the result pane and its
// headers), each its own property-sheet provider; the image lists; the
// callback that collects a sheet's pages; and the notify handles of sheets.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Platform/Mmc/Detail/ConsoleCore.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Detail/Input.h"

namespace platform::mmc {
namespace {

// Hands a snap-in's image strips to the core, with scope_ telling which pane's list they belong
// to. CComObject builds it with no arguments, so Bind must run before the object is handed out;
// ImageListSetStrip uses core_ without a check.
class ImageListObject : public CComObjectRootEx<CComMultiThreadModel>, public IImageList {
public:
    BEGIN_COM_MAP(ImageListObject)
    COM_INTERFACE_ENTRY(IImageList)
    END_COM_MAP()

    void Bind(std::shared_ptr<ConsoleCore> core, bool scope)
    {
        core_ = std::move(core);
        scope_ = scope;
    }

    // Single icons are accepted and dropped: the snap-in sees success, but nothing reaches the
    // core.
    HRESULT ImageListSetIcon(LONG_PTR*, LONG) override { return S_OK; }
    HRESULT ImageListSetStrip(LONG_PTR* smallStrip, LONG_PTR* largeStrip, LONG start, COLORREF) override
    {
        const auto small = reinterpret_cast<HBITMAP>(smallStrip);
        const auto large = reinterpret_cast<HBITMAP>(largeStrip);
        // The small strip is looked up before the console's thread is involved, so a handle that
        // is no bitmap is refused early. The large strip and the mask colour are not looked at
        // here, and the colour goes no further.
        if (!ui::LookupGdiAs<ui::BitmapObject>(small)) return E_INVALIDARG;
        // The lambda borrows the parameters by reference, here and in the console methods below.
        // That holds only while OnConsoleThread has finished with it before returning; work that
        // is merely posted needs copies, as in MMCPropertyChangeNotify.
        return core_->OnConsoleThread([&] { return core_->SetImageStrip(scope_, small, large, start); });
    }

private:
    std::shared_ptr<ConsoleCore> core_;
    bool scope_ = true;
};

HRESULT MakeImageList(const std::shared_ptr<ConsoleCore>& core, bool scope, IImageList** images)
{
    if (!images) return E_POINTER;
    *images = nullptr;
    CComObject<ImageListObject>* object = nullptr;
    const HRESULT hr = CComObject<ImageListObject>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->Bind(core, scope);
    // CreateInstance returns an object with a reference count of zero. This QueryInterface takes
    // the first reference, which belongs to the caller, so Bind has to come before it.
    return object->QueryInterface(IID_IImageList, reinterpret_cast<void**>(images));
}

// The pages of one sheet, as the snap-in adds them.
class SheetCallback : public CComObjectRootEx<CComMultiThreadModel>, public IPropertySheetCallback {
public:
    BEGIN_COM_MAP(SheetCallback)
    COM_INTERFACE_ENTRY(IPropertySheetCallback)
    END_COM_MAP()

    void Bind(SheetRequest* request) { request_ = request; }

    // Pages are kept in the order they are added. From then on the request holds them, and
    // DropRequest destroys them if the sheet is never shown.
    HRESULT AddPage(HPROPSHEETPAGE page) override
    {
        if (!page) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(lock_);
        // Null before Bind and after Detach, so a late call is refused instead of reaching a
        // request that may be gone.
        if (!request_) return E_UNEXPECTED;
        request_->pages.push_back(page);
        return S_OK;
    }
    HRESULT RemovePage(HPROPSHEETPAGE page) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!request_) return E_UNEXPECTED;
        auto& pages = request_->pages;
        const auto it = std::find(pages.begin(), pages.end(), page);
        if (it == pages.end()) return E_INVALIDARG;
        // Only forgets the handle. The page is not destroyed, and since DropRequest will no longer
        // see it, it is the remover's to dispose of.
        pages.erase(it);
        return S_OK;
    }
    // A snap-in that keeps the callback cannot add to a sheet that went on.
    void Detach()
    {
        // Taking the lock waits for an AddPage or RemovePage still running on another thread. Once
        // Detach returns, nothing touches the request through this callback.
        std::lock_guard<std::mutex> guard(lock_);
        request_ = nullptr;
    }

private:
    std::mutex lock_;
    // Borrowed from the console's request_, which owns the sheet; valid only between Bind and
    // Detach.
    SheetRequest* request_ = nullptr;
};

class ConsoleBase;

// The result pane of a component's console, as a part of that console: the
// console's identity answers for it (IResultData::DeleteItem and
// IConsoleNameSpace::DeleteItem could not live in one class).
class ResultPane : public IResultData {
public:
    explicit ResultPane(ConsoleBase* outer) : outer_(outer) {}

    HRESULT QueryInterface(REFIID iid, void** result) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT InsertItem(LPRESULTDATAITEM item) override;
    HRESULT DeleteItem(HRESULTITEM item, int column) override;
    HRESULT FindItemByLParam(LPARAM lParam, HRESULTITEM* item) override;
    HRESULT DeleteAllRsltItems() override;
    HRESULT SetItem(LPRESULTDATAITEM item) override;
    HRESULT GetItem(LPRESULTDATAITEM item) override;
    HRESULT GetNextItem(LPRESULTDATAITEM item) override;
    HRESULT ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) override;
    HRESULT ModifyViewStyle(MMC_RESULT_VIEW_STYLE, MMC_RESULT_VIEW_STYLE) override { return S_OK; }
    HRESULT SetViewMode(LONG) override { return S_OK; }
    HRESULT GetViewMode(LONG* mode) override
    {
        if (!mode) return E_POINTER;
        *mode = 0;
        return S_OK;
    }
    HRESULT UpdateItem(HRESULTITEM item) override;
    HRESULT Sort(int, DWORD, LPARAM) override { return S_OK; }
    HRESULT SetDescBarText(LPOLESTR) override { return S_OK; }
    HRESULT SetItemCount(int, DWORD) override { return S_OK; }

private:
    // A plain pointer, because the pane is a member of this console and dies with it. A counted
    // reference would make the console keep itself alive.
    ConsoleBase* outer_;
};

// Implements the interfaces for both kinds of console, while the COM map of each derived class
// decides which of them can be asked for. DataConsole inherits the header methods, for instance,
// but its map does not list IHeaderCtrl. Calls on panes and headers go through OnConsoleThread to
// the shared core; only the sheet being put together is kept here, under sheetLock_.
class ConsoleBase : public CComObjectRootEx<CComMultiThreadModel>,
                    public IConsole,
                    public IConsoleNameSpace,
                    public IHeaderCtrl,
                    public IPropertySheetProvider {
public:
    // The pane only stores the pointer, so passing it before the console is fully built does no
    // harm.
    ConsoleBase() : results_(this) {}

    void Bind(std::shared_ptr<ConsoleCore> core, Snapin* snapin)
    {
        core_ = std::move(core);
        snapin_ = snapin;
    }
    ConsoleCore& Core() const { return *core_; }

    // IConsole
    HRESULT SetHeader(IHeaderCtrl*) override { return S_OK; }
    HRESULT SetToolbar(IUnknown*) override { return E_NOTIMPL; }
    HRESULT QueryResultView(IUnknown** view) override
    {
        if (view) *view = nullptr;
        return E_NOTIMPL;
    }
    // The flag picks the list: true for the scope pane, false for the result pane.
    HRESULT QueryScopeImageList(IImageList** images) override { return MakeImageList(core_, true, images); }
    HRESULT QueryResultImageList(IImageList** images) override { return MakeImageList(core_, false, images); }
    HRESULT UpdateAllViews(IDataObject* data, LPARAM arg, LONG_PTR hint) override
    {
        return core_->OnConsoleThread([&] { return core_->UpdateAllViews(data, arg, hint); });
    }
    HRESULT MessageBox(LPCWSTR text, LPCWSTR title, UINT style, int* result) override
    {
        return core_->OnConsoleThread([&] { return core_->ShowMessageBox(text, title, style, result); });
    }
    HRESULT QueryConsoleVerb(IUnknown** verbs) override
    {
        if (verbs) *verbs = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SelectScopeItem(HSCOPEITEM item) override
    {
        return core_->OnConsoleThread([&] { return core_->SelectScopeItem(item); });
    }
    HRESULT GetMainWindow(HWND* window) override
    {
        if (!window) return E_POINTER;
        *window = core_->Frame();
        return S_OK;
    }
    HRESULT NewWindow(HSCOPEITEM, ULONG) override { return E_NOTIMPL; }

    // IConsoleNameSpace
    HRESULT InsertItem(LPSCOPEDATAITEM item) override
    {
        // The insert is the one scope call that passes snapin_, so the core learns whose item this
        // is. The others pass on just what the caller gave.
        return core_->OnConsoleThread([&] { return core_->InsertScopeItem(snapin_, item); });
    }
    HRESULT DeleteItem(HSCOPEITEM item, LONG deleteThis) override
    {
        return core_->OnConsoleThread([&] { return core_->DeleteScopeItem(item, deleteThis != 0); });
    }
    HRESULT SetItem(LPSCOPEDATAITEM item) override
    {
        return core_->OnConsoleThread([&] { return core_->SetScopeItem(item); });
    }
    HRESULT GetItem(LPSCOPEDATAITEM item) override
    {
        return core_->OnConsoleThread([&] { return core_->GetScopeItem(item); });
    }
    HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) override
    {
        // The number names the relation and must agree with GetScopeRelative: 0 is the child, 1
        // the next item, 2 the parent.
        return core_->OnConsoleThread([&] { return core_->GetScopeRelative(item, 0, child, cookie); });
    }
    HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) override
    {
        return core_->OnConsoleThread([&] { return core_->GetScopeRelative(item, 1, next, cookie); });
    }
    HRESULT GetParentItem(HSCOPEITEM item, HSCOPEITEM* parent, MMC_COOKIE* cookie) override
    {
        return core_->OnConsoleThread([&] { return core_->GetScopeRelative(item, 2, parent, cookie); });
    }

    // IHeaderCtrl
    HRESULT InsertColumn(int column, LPCWSTR title, int format, int width) override
    {
        return core_->OnConsoleThread([&] { return core_->InsertColumn(column, title, format, width); });
    }
    HRESULT DeleteColumn(int column) override
    {
        return core_->OnConsoleThread([&] { return core_->DeleteColumn(column); });
    }
    HRESULT SetColumnText(int column, LPCWSTR title) override
    {
        return core_->OnConsoleThread([&] { return core_->SetColumnText(column, title); });
    }
    HRESULT GetColumnText(int column, LPOLESTR* title) override
    {
        return core_->OnConsoleThread([&] { return core_->GetColumnText(column, title); });
    }
    HRESULT SetColumnWidth(int column, int width) override
    {
        return core_->OnConsoleThread([&] { return core_->SetColumnWidth(column, width); });
    }
    HRESULT GetColumnWidth(int column, int* width) override
    {
        return core_->OnConsoleThread([&] { return core_->GetColumnWidth(column, width); });
    }

    // IPropertySheetProvider: a sheet is put together, then shown.
    HRESULT CreatePropertySheet(LPCWSTR title, BOOLEAN type, MMC_COOKIE cookie, IDataObject* data,
                                DWORD options) override
    {
        std::lock_guard<std::mutex> guard(sheetLock_);
        // A sheet begun earlier and never shown is cleaned up first, since a console puts together
        // one sheet at a time. Replacing request_ alone would lose its pages, notify handle and
        // bitmaps.
        DropRequest();
        request_ = std::make_unique<SheetRequest>();
        request_->title = title ? std::u16string(title) : std::u16string();
        // The caller passes TRUE for a property sheet and FALSE for a wizard, so the flag is
        // turned round here.
        request_->wizard = type == FALSE;
        request_->cookie = cookie;
        request_->data = data;
        request_->options = options;
        request_->snapin = snapin_;
        return S_OK;
    }
    // S_FALSE says that no such sheet is open, so a snap-in that asks first goes on to create one.
    HRESULT FindPropertySheet(MMC_COOKIE, IComponent*, IDataObject*) override { return S_FALSE; }
    // Asks the snap-in for its pages through a short-lived SheetCallback that fills the current
    // request. It needs a CreatePropertySheet before it and must come before Show, which takes the
    // request away.
    HRESULT AddPrimaryPages(IUnknown* snapin, BOOL createHandle, HWND, BOOL) override
    {
        SheetRequest* request = nullptr;
        {
            // The lock covers only the reading of the pointer. It cannot be held while the snap-in
            // runs, because a call from there back into this provider would lock the same
            // non-recursive mutex again. The pointer is borrowed, so request_ must keep the sheet
            // until this method is done.
            std::lock_guard<std::mutex> guard(sheetLock_);
            request = request_.get();
        }
        if (!request || !snapin) return E_UNEXPECTED;
        CComQIPtr<IExtendPropertySheet> pages(snapin);
        if (!pages) return E_NOINTERFACE;
        // The handle is stored in the request before the snap-in sees it, so DropRequest can free
        // it even when CreatePropertyPages fails.
        if (createHandle) request->notifyHandle = NewNotifyHandle(core_, snapin_);
        CComObject<SheetCallback>* callback = nullptr;
        HRESULT hr = CComObject<SheetCallback>::CreateInstance(&callback);
        if (FAILED(hr)) return hr;
        // The new callback has no references yet. Without this one, a snap-in that pairs an AddRef
        // with a Release would delete it in the middle of the call.
        CComPtr<IPropertySheetCallback> hold(callback);
        callback->Bind(request);
        hr = pages->CreatePropertyPages(callback, request->notifyHandle, request->data);
        // Comes before the result is checked, so the callback is cut off after a failure too.
        // Pages added before the failure stay in the request until it is shown or dropped.
        callback->Detach();
        if (FAILED(hr)) return hr;
        // Only wizards have watermarks, and only a snap-in with IExtendPropertySheet2 is asked.
        // The result is not checked, so a wizard goes on without them. The bitmaps land in the
        // request, which DropRequest cleans up; palette and stretch are not used.
        if (request->wizard) {
            CComQIPtr<IExtendPropertySheet2> wizard(snapin);
            if (wizard) {
                HPALETTE palette = nullptr;
                BOOL stretch = FALSE;
                wizard->GetWatermarks(request->data, &request->watermark, &request->header, &palette, &stretch);
            }
        }
        return hr;
    }
    HRESULT AddExtensionPages() override { return S_OK; }
    HRESULT Show(LONG_PTR window, int page) override
    {
        std::unique_ptr<SheetRequest> request;
        {
            std::lock_guard<std::mutex> guard(sheetLock_);
            // Moving the request out makes each sheet showable once: a second Show finds null and
            // returns E_UNEXPECTED. It also frees the lock before the sheet runs, so another can
            // be begun meanwhile. ShowSheet now owns the request, and DropRequest no longer sees
            // it.
            request = std::move(request_);
        }
        if (!request) return E_UNEXPECTED;
        return core_->ShowSheet(std::move(request), reinterpret_cast<HWND>(window), page);
    }

    // ATL calls this when the last reference has gone, while the members are still alive.
    void FinalRelease()
    {
        std::lock_guard<std::mutex> guard(sheetLock_);
        DropRequest();
    }

protected:
    // A sheet put together but never shown gives its pages back.
    void DropRequest()
    {
        // The caller must hold sheetLock_; this method does not take it, as the mutex cannot be
        // locked twice by one thread. With no request there is nothing to do.
        if (!request_) return;
        // These pages never went into a sheet, so no sheet will destroy them.
        for (const HPROPSHEETPAGE page : request_->pages) DestroyPropertySheetPage(page);
        if (request_->notifyHandle) FreeNotifyHandle(request_->notifyHandle);
        if (request_->watermark) DeleteObject(request_->watermark);
        if (request_->header) DeleteObject(request_->header);
        request_.reset();
    }

    std::shared_ptr<ConsoleCore> core_;
    Snapin* snapin_ = nullptr;
    // Guards request_, which may be set, taken or dropped from different threads.
    std::mutex sheetLock_;
    std::unique_ptr<SheetRequest> request_;
    ResultPane results_;
};

// The console a snap-in's component data is given: the scope pane.
class DataConsole : public ConsoleBase {
public:
    BEGIN_COM_MAP(DataConsole)
    COM_INTERFACE_ENTRY(IConsole)
    COM_INTERFACE_ENTRY(IConsoleNameSpace)
    COM_INTERFACE_ENTRY(IPropertySheetProvider)
    END_COM_MAP()
};

// The console a snap-in's component is given: also the result pane.
class ComponentConsole : public ConsoleBase {
public:
    BEGIN_COM_MAP(ComponentConsole)
    COM_INTERFACE_ENTRY(IConsole)
    COM_INTERFACE_ENTRY(IConsoleNameSpace)
    COM_INTERFACE_ENTRY(IHeaderCtrl)
    COM_INTERFACE_ENTRY(IPropertySheetProvider)
    {&IID_IResultData, [](void* object) -> IUnknown* { return static_cast<ComponentConsole*>(object)->Results(); }},
    END_COM_MAP()

    IUnknown* Results() { return &results_; }
};

// COM wants one identity per object, so the pane answers through its console: a query from
// IResultData reaches the same map as one from IConsole, and IUnknown comes out the same.
HRESULT ResultPane::QueryInterface(REFIID iid, void** result)
{
    // The console inherits IUnknown along several interfaces. The cast picks one path; the virtual
    // call still ends in the CComObject that implements it.
    return static_cast<IConsole*>(outer_)->QueryInterface(iid, result);
}
// Counting on the console means that a snap-in holding only IResultData keeps the whole console
// alive.
ULONG ResultPane::AddRef() { return static_cast<IConsole*>(outer_)->AddRef(); }
ULONG ResultPane::Release() { return static_cast<IConsole*>(outer_)->Release(); }

HRESULT ResultPane::InsertItem(LPRESULTDATAITEM item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().InsertResultItem(item); });
}
// The column is ignored: the core is given the item alone.
HRESULT ResultPane::DeleteItem(HRESULTITEM item, int)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().DeleteResultItem(item); });
}
HRESULT ResultPane::FindItemByLParam(LPARAM lParam, HRESULTITEM* item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().FindResultItem(lParam, item); });
}
HRESULT ResultPane::DeleteAllRsltItems()
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().DeleteAllResultItems(); });
}
HRESULT ResultPane::SetItem(LPRESULTDATAITEM item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().SetResultItem(item); });
}
HRESULT ResultPane::GetItem(LPRESULTDATAITEM item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().GetResultItem(item); });
}
HRESULT ResultPane::GetNextItem(LPRESULTDATAITEM item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().NextResultItem(item); });
}
HRESULT ResultPane::ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().ModifyResultItemState(index, item, add, remove); });
}
HRESULT ResultPane::UpdateItem(HRESULTITEM item)
{
    return outer_->Core().OnConsoleThread([&] { return outer_->Core().UpdateResultItem(item); });
}

// Builds either kind of console. Bind comes before QueryInterface, so no caller gets a console
// without its core, and QueryInterface takes the first reference for the caller.
template <class Console>
HRESULT MakeConsole(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin, IUnknown** console)
{
    if (!console) return E_POINTER;
    *console = nullptr;
    CComObject<Console>* object = nullptr;
    const HRESULT hr = CComObject<Console>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->Bind(core, snapin);
    return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(console));
}

// Where a notify handle leads. The core is held weakly, so a handle that was never freed does not
// keep a closed console alive. The snap-in is a plain pointer, to be used only once the core has
// been locked.
struct NotifyTarget {
    std::weak_ptr<ConsoleCore> core;
    Snapin* snapin;
};

struct NotifyTable {
    std::mutex lock;
    std::unordered_map<LONG_PTR, NotifyTarget> targets;
    // Only ever counts up, under the lock: the first handle is 0x7000, the second 0x7001. Zero is
    // not given out, so DropRequest can read it as no handle, and a freed number does not come
    // back for another sheet.
    LONG_PTR next = 0x7000;
};

NotifyTable& Handles()
{
    // Never deleted, so a handle used or freed while the program is shutting down still finds its
    // table.
    static auto* table = new NotifyTable();
    return *table;
}

}  // namespace

HRESULT MakeDataConsole(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin, IUnknown** console)
{
    return MakeConsole<DataConsole>(core, snapin, console);
}

HRESULT MakeComponentConsole(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin, IUnknown** console)
{
    return MakeConsole<ComponentConsole>(core, snapin, console);
}

LONG_PTR NewNotifyHandle(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin)
{
    NotifyTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    const LONG_PTR handle = table.next++;
    table.targets.emplace(handle, NotifyTarget{core, snapin});
    return handle;
}

void FreeNotifyHandle(LONG_PTR handle)
{
    NotifyTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    // Erasing an unknown handle does nothing, so freeing one twice is harmless.
    table.targets.erase(handle);
}

}  // namespace platform::mmc

// Turns the handle into its console and snap-in, then posts the change to the console's thread.
// S_OK means that the news was posted, not that the snap-in has handled it, so whatever param
// refers to must last until then.
HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param)
{
    using namespace platform::mmc;
    NotifyTarget target;
    {
        NotifyTable& table = Handles();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto it = table.targets.find(handle);
        if (it == table.targets.end()) return E_INVALIDARG;
        // Copied out so the table's lock is released before the console is touched.
        target = it->second;
    }
    const auto core = target.core.lock();
    // The handle is still in the table, but its console has gone.
    if (!core) return E_UNEXPECTED;
    // Posted: the page goes on while the console's thread takes the news.
    std::weak_ptr<ConsoleCore> weak = core;
    Snapin* snapin = target.snapin;
    // The lambda copies what it needs, since it runs after this function has returned. Holding the
    // core weakly lets the console close in the meantime; the change is then dropped.
    return platform::ui::PostInput(core->Frame(), [weak, snapin, param] {
               if (const auto alive = weak.lock()) alive->PropertyChanged(snapin, param);
           })
               ? S_OK
               : E_UNEXPECTED;
}

HRESULT MMCFreeNotifyHandle(LONG_PTR handle)
{
    platform::mmc::FreeNotifyHandle(handle);
    // Succeeds for an unknown handle as well.
    return S_OK;
}
