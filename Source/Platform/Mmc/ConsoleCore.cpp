// The console on its thread: the main window, the snap-ins that extend ISA's
// node, the scope tree, the result view, taskpads, and what a person does.
#include "Platform/Mmc/Detail/ConsoleCore.h"

#include <algorithm>

#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::mmc {
namespace {

constexpr const char16_t* kFrameClass = u"MMCMainFrame";
// Bounds the loop in ShowTaskpad, so an enumerator that never reports its end cannot hold the
// console.
constexpr size_t kMostTasks = 256;

// Windows gives the same number for the same string, and the static keeps it after the first call.
// It cannot be a case label, being known at run time, hence the comparison in FrameProcedure.
UINT RunMessage()
{
    static const UINT message = RegisterWindowMessageW(u"platform.mmc.run");
    return message;
}

// Takes over a string that a COM call returned: copies it and frees the original. MMC_CALLBACK is
// a marker and not an address, so it is neither read nor freed; it and null give an empty text.
// Some callers use this just to free a string.
std::u16string TakeText(LPOLESTR text)
{
    std::u16string copy = text && text != MMC_CALLBACK ? std::u16string(text) : std::u16string();
    if (text && text != MMC_CALLBACK) CoTaskMemFree(text);
    return copy;
}

// The main window's place in the window model: the console as a whole.
class FrameState : public ui::ControlState {
public:
    // Held weakly so that the window's record does not keep the core alive.
    explicit FrameState(std::weak_ptr<ConsoleCore> core) : core_(std::move(core)) {}
    const char* Kind() const override { return "console"; }
    void Describe(ui::JsonWriter& out, const ui::Window&) const override
    {
        if (const auto core = core_.lock()) core->Describe(out);
    }

private:
    std::weak_ptr<ConsoleCore> core_;
};

// Runs work that OnConsoleThread sends from another thread. lParam points to the sender's own
// function object, which stays valid because SendMessageW does not return before this procedure
// does. The work's HRESULT travels back as the message result.
LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == RunMessage()) {
        auto* work = reinterpret_cast<const std::function<HRESULT()>*>(lParam);
        return work ? (*work)() : E_POINTER;
    }
    // Closing ends the message loop but leaves the window in place; Stop destroys it, after the
    // snap-ins have been shut down.
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The static's initialiser registers the class once per process, whatever the number of consoles.
// Its result is not examined here: without the class, CreateWindowExW in Start fails and reports
// the error.
void RegisterFrameClass()
{
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &FrameProcedure;
        windowClass.lpszClassName = kFrameClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    (void)registered;
}

std::u16string RegistryText(HKEY key, LPCWSTR value)
{
    WCHAR text[1024] = {};
    DWORD type = 0;
    // One character is held back from the zeroed buffer, so the text ends in a NUL even when the
    // stored value has none. Up to 1023 characters fit; a longer value makes the query fail and
    // gives an empty text.
    DWORD bytes = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::u16string(text);
}

const std::u16string kNodeTypes = u"Software\\Microsoft\\MMC\\NodeTypes\\";
const std::u16string kSnapins = u"Software\\Microsoft\\MMC\\Snapins\\";

// The snap-ins registered as namespace extensions of ISA's node type.
std::vector<CLSID> NamespaceExtensions()
{
    std::vector<CLSID> found;
    const std::u16string path = kNodeTypes + GuidToString(NODETYPE_IsaConsoleNode) + u"\\Extensions\\NameSpace";
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return found;
    // The CLSIDs are the names of the values, not their data. Names that are not CLSIDs are
    // skipped, and the fixed limit ends the loop in any case.
    for (DWORD index = 0; index < 1024; ++index) {
        WCHAR name[256] = {};
        // RegEnumValueW overwrites this with the length of the name it found, so it must be set to
        // the full size again for each value.
        DWORD length = 256;
        if (RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        CLSID clsid{};
        if (SUCCEEDED(CLSIDFromString(name, &clsid))) found.push_back(clsid);
    }
    return found;
}

}  // namespace

ConsoleCore::ConsoleCore(ConsoleOptions options) : options_(std::move(options)) {}

ConsoleCore::~ConsoleCore() = default;

// Called after the model changes, outside or inside the lock.
void ConsoleCore::Changed() { ui::Touch(); }

// The way in for other threads. On the console's thread the work runs at once; from elsewhere it
// is sent to the frame window, and the caller waits until that thread has handled the message. The
// console's thread must therefore be processing messages, and the caller must hold nothing that
// thread needs. Before Start and after Stop there is no window, and the answer is E_UNEXPECTED.
HRESULT ConsoleCore::OnConsoleThread(const std::function<HRESULT()>& work)
{
    if (GetCurrentThreadId() == thread_) return work();
    if (!IsWindow(frame_)) return E_UNEXPECTED;
    return static_cast<HRESULT>(SendMessageW(frame_, RunMessage(), 0, reinterpret_cast<LPARAM>(&work)));
}

// Makes the calling thread the console's thread, so it must be the one that will run the message
// loop. The window, the image lists, ISA's data object and the two fixed nodes are set up in turn
// before the snap-ins load. A snap-in that fails to load does not make Start fail.
HRESULT ConsoleCore::Start()
{
    thread_ = GetCurrentThreadId();
    RegisterFrameClass();
    frame_ = CreateWindowExW(0, kFrameClass, u"Console Root", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1024, 768,
                             nullptr, nullptr, nullptr, nullptr);
    if (!frame_) return HRESULT_FROM_WIN32(GetLastError());
    {
        ui::LockedWindow record(frame_);
        // weak_from_this needs a shared_ptr that already owns the core; otherwise FrameState would
        // hold an empty pointer and describe nothing.
        record->state = std::make_shared<FrameState>(weak_from_this());
    }
    scopeImages_ = ImageList_Create(16, 16, ILC_MASK, 0, 0);
    resultImages_ = ImageList_Create(16, 16, ILC_MASK, 0, 0);
    // Made before the snap-ins load, because Expand and WithSnapin hand this object to them.
    const HRESULT hr = MakeIsaNodeData(options_, &isaData_);
    if (FAILED(hr)) return hr;

    const std::u16string server = options_.server.empty() ? ComputerName() : options_.server;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        ScopeItem root;
        root.id = root_ = nextScope_++;
        root.name = u"Console Root";
        // The root has no snap-in to ask and starts expanded. ISA's node does not, so the first
        // Expand on it reaches the namespace extensions.
        root.expanded = true;
        ScopeItem isa;
        isa.id = isaNode_ = nextScope_++;
        isa.parent = root_;
        isa.name = u"Microsoft ISA Server (" + server + u")";
        isa.isaNode = true;
        root.children.push_back(isaNode_);
        scope_.emplace(root_, std::move(root));
        scope_.emplace(isaNode_, std::move(isa));
        // Another server's name changes the status text and the node's caption, but does not stop
        // the start: the snap-ins are still loaded.
        if (!IsThisComputer(server))
            status_ = u"The server " + server +
                      u" is another computer: this console reaches only this computer's service. Administer that "
                      u"server from a browser, through the console's web front end on it.";
    }
    // The tree is in place first, so a snap-in that calls back while it is being initialised can
    // find the nodes.
    LoadSnapins();
    Changed();
    return S_OK;
}

// Starts each registered extension and records the outcome in info.loaded. One that fails stays in
// the list with its error code, so that Snapins can report it; one without a key under Snapins is
// left out altogether. No lock is held during the calls into a snap-in, and it joins snapins_ only
// after them.
void ConsoleCore::LoadSnapins()
{
    for (const CLSID& clsid : NamespaceExtensions()) {
        // Allocated on its own because its address is handed out, to the two console objects here
        // and later as the owner of scope items. It must not move when snapins_ grows.
        auto snapin = std::make_unique<Snapin>();
        snapin->info.clsid = clsid;
        // The console offers only snap-ins that are registered as snap-ins.
        ScopedKey key;
        const std::u16string path = kSnapins + GuidToString(clsid);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) continue;
        snapin->info.name = RegistryText(key.get(), u"NameString");
        const std::u16string about = RegistryText(key.get(), u"About");
        key.reset();

        // Each step runs only if the ones before it succeeded, so hr keeps the first failure. The
        // component is created from the initialised IComponentData and gets a console object of
        // its own.
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IComponentData,
                                      reinterpret_cast<void**>(&snapin->data));
        if (SUCCEEDED(hr)) hr = MakeDataConsole(shared_from_this(), snapin.get(), &snapin->dataConsole);
        if (SUCCEEDED(hr)) hr = snapin->data->Initialize(snapin->dataConsole);
        if (SUCCEEDED(hr)) hr = snapin->data->CreateComponent(&snapin->component);
        // A CreateComponent that succeeds without giving a component counts as a failure, since
        // the next steps would use the null pointer.
        if (SUCCEEDED(hr) && !snapin->component) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = MakeComponentConsole(shared_from_this(), snapin.get(), &snapin->componentConsole);
        if (SUCCEEDED(hr)) {
            CComQIPtr<IConsole> console(snapin->componentConsole.p);
            hr = snapin->component->Initialize(console);
        }
        // Stored before the About object is tried, so missing descriptive texts do not count
        // against the snap-in.
        snapin->info.loaded = hr;
        CLSID aboutClsid{};
        // The About texts are optional and are read even for a snap-in that failed to start, which
        // lets it still be listed with its description, provider and version.
        if (!about.empty() && SUCCEEDED(CLSIDFromString(about.c_str(), &aboutClsid))) {
            CComPtr<ISnapinAbout> texts;
            if (SUCCEEDED(CoCreateInstance(aboutClsid, nullptr, CLSCTX_INPROC_SERVER, IID_ISnapinAbout,
                                           reinterpret_cast<void**>(&texts)))) {
                LPOLESTR text = nullptr;
                if (SUCCEEDED(texts->GetSnapinDescription(&text))) snapin->info.description = TakeText(text);
                text = nullptr;
                if (SUCCEEDED(texts->GetProvider(&text))) snapin->info.provider = TakeText(text);
                text = nullptr;
                if (SUCCEEDED(texts->GetSnapinVersion(&text))) snapin->info.version = TakeText(text);
            }
        }
        if (FAILED(hr)) {
            // A snap-in that did not start takes no part in the console.
            if (snapin->component) snapin->component->Destroy(0);
            if (snapin->data) snapin->data->Destroy();
            // Null pointers here are the mark of a snap-in that is not running; the other methods
            // test data and component before calling.
            snapin->component.Release();
            snapin->data.Release();
            snapin->dataConsole.Release();
            snapin->componentConsole.Release();
        }
        // The lock covers just the append, so readers such as Snapins see either the finished
        // entry or none.
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        snapins_.push_back(std::move(snapin));
    }
}

// Undoes Start in reverse: sheets and view first, then the snap-ins, the model, the images and the
// window. It belongs on the console's thread, because DestroyWindow works only on the thread that
// created the window.
void ConsoleCore::Stop()
{
    CancelSheets();
    ClearView();
    for (const auto& snapin : snapins_) {
        // The component goes before the IComponentData that created it. The Snapin objects
        // themselves stay in snapins_, so owner pointers in scope items remain valid until scope_
        // is cleared below.
        if (snapin->component) snapin->component->Destroy(0);
        if (snapin->data) snapin->data->Destroy();
        snapin->component.Release();
        snapin->data.Release();
        snapin->dataConsole.Release();
        snapin->componentConsole.Release();
    }
    isaData_.Release();
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        scope_.clear();
        selected_ = 0;
    }
    if (scopeImages_) ImageList_Destroy(scopeImages_);
    if (resultImages_) ImageList_Destroy(resultImages_);
    // Cleared so that a later SetImageStrip answers E_UNEXPECTED and does not use a destroyed
    // list.
    scopeImages_ = resultImages_ = nullptr;
    if (frame_) DestroyWindow(frame_);
    frame_ = nullptr;
    Changed();
}

// Takes no lock itself: the caller holds modelLock_ for as long as it uses the pointer. Adding
// other items leaves the pointer valid, since scope_ is a map; erasing the item ends it.
ScopeItem* ConsoleCore::FindScope(HSCOPEITEM item)
{
    const auto it = scope_.find(item);
    return it == scope_.end() ? nullptr : &it->second;
}

const ScopeItem* ConsoleCore::FindScope(HSCOPEITEM item) const
{
    const auto it = scope_.find(item);
    return it == scope_.end() ? nullptr : &it->second;
}

// Searches by id, which stays with a row while its index shifts. The caller holds modelLock_, and
// the pointer lasts only until view_.items next gains or loses a row.
ResultItem* ConsoleCore::FindResult(HRESULTITEM item)
{
    for (ResultItem& result : view_.items)
        if (result.id == item) return &result;
    return nullptr;
}

// ISA's node belongs to no snap-in and is answered with the shared isaData_; CopyTo adds the
// reference the caller must release. The root has neither and gives E_UNEXPECTED. For a snap-in's
// node the component is asked, so this should be called without modelLock_.
HRESULT ConsoleCore::DataObjectOf(const ScopeItem& item, DATA_OBJECT_TYPES type, IDataObject** data)
{
    *data = nullptr;
    if (item.isaNode) return isaData_.CopyTo(data);
    if (!item.owner || !item.owner->component) return E_UNEXPECTED;
    return item.owner->component->QueryDataObject(item.cookie, type, data);
}

// ---- The scope pane, for the snap-ins ----

HRESULT ConsoleCore::InsertScopeItem(Snapin* snapin, SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    // relativeID names the new item's parent, unless SDI_PREVIOUS or SDI_NEXT is set; then it
    // names a sibling, and the parent is looked up from that.
    const bool sibling = (item->mask & (SDI_PREVIOUS | SDI_NEXT)) != 0;
    ScopeItem* relative = FindScope(item->relativeID);
    if (!relative) return E_INVALIDARG;
    ScopeItem* parent = sibling ? FindScope(relative->parent) : relative;
    if (!parent) return E_INVALIDARG;
    ScopeItem added;
    added.id = nextScope_++;
    added.parent = parent->id;
    added.owner = snapin;
    if (item->mask & SDI_PARAM) added.cookie = item->lParam;
    if (item->mask & SDI_STR) {
        // A name given as MMC_CALLBACK stays empty until RefreshTexts asks the snap-in for it.
        added.nameFromSnapin = item->displayname == MMC_CALLBACK;
        if (!added.nameFromSnapin && item->displayname) added.name = item->displayname;
    }
    if (item->mask & SDI_IMAGE) added.image = item->nImage;
    if (item->mask & SDI_OPENIMAGE) added.openImage = item->nOpenImage;
    auto& children = parent->children;
    auto at = children.end();
    if (item->mask & SDI_FIRST) at = children.begin();
    // The flags say what the relative is to the new item. With children 5 and 6, relative 5 and
    // SDI_PREVIOUS put the new one after 5; relative 6 and SDI_NEXT put it before 6, which is the
    // same place. Without a flag it goes last.
    if (item->mask & SDI_PREVIOUS) at = std::find(children.begin(), children.end(), relative->id) + 1;
    if (item->mask & SDI_NEXT) at = std::find(children.begin(), children.end(), relative->id);
    children.insert(at, added.id);
    // The snap-in gets the id back here and names the item by it in later calls.
    item->ID = added.id;
    scope_.emplace(added.id, std::move(added));
    Changed();
    return S_OK;
}

// Removes everything below the item and, with deleteThis, the item too. When the item stays, it
// keeps its expanded mark, so Expand will not ask the snap-in for its children again.
HRESULT ConsoleCore::DeleteScopeItem(HSCOPEITEM item, bool deleteThis)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    ScopeItem* found = FindScope(item);
    if (!found) return E_INVALIDARG;
    std::vector<HSCOPEITEM> doomed(found->children.begin(), found->children.end());
    // The list grows while it is walked, so the whole subtree is gathered level by level: if A
    // holds B and C, and B holds D, it goes from B, C to B, C, D. An index is used because growth
    // would invalidate iterators.
    for (size_t i = 0; i < doomed.size(); ++i)
        if (const ScopeItem* child = FindScope(doomed[i]))
            doomed.insert(doomed.end(), child->children.begin(), child->children.end());
    found->children.clear();
    if (deleteThis) {
        // Done while found is still valid; the loop below erases the item it points to. Without
        // this the parent would keep the id of an item that is gone.
        if (ScopeItem* parent = FindScope(found->parent))
            parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), item),
                                   parent->children.end());
        doomed.push_back(item);
    }
    for (const HSCOPEITEM id : doomed) {
        // 0 means that no node is selected, so selected_ never names an erased item.
        if (selected_ == id) selected_ = 0;
        scope_.erase(id);
    }
    Changed();
    return S_OK;
}

// Changes just the fields the mask names.
HRESULT ConsoleCore::SetScopeItem(const SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    ScopeItem* found = FindScope(item->ID);
    if (!found) return E_INVALIDARG;
    if (item->mask & SDI_STR) {
        found->nameFromSnapin = item->displayname == MMC_CALLBACK;
        // A callback or a null text keeps the old name. For a callback, the next RefreshTexts
        // replaces it with the snap-in's answer.
        found->name = found->nameFromSnapin || !item->displayname ? found->name : std::u16string(item->displayname);
    }
    if (item->mask & SDI_IMAGE) found->image = item->nImage;
    if (item->mask & SDI_OPENIMAGE) found->openImage = item->nOpenImage;
    if (item->mask & SDI_PARAM) found->cookie = item->lParam;
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::GetScopeItem(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    const ScopeItem* found = FindScope(item->ID);
    if (!found) return E_INVALIDARG;
    if (item->mask & SDI_IMAGE) item->nImage = found->image;
    if (item->mask & SDI_OPENIMAGE) item->nOpenImage = found->openImage;
    if (item->mask & SDI_PARAM) item->lParam = found->cookie;
    if (item->mask & SDI_STR) item->displayname = nullptr;  // texts stay the snap-in's
    return S_OK;
}

// Relation 0 is the first child, 1 the next sibling and 2 the parent. An unknown item gives
// E_INVALIDARG, while an item without such a relative, or another relation, gives S_FALSE with the
// id and the cookie set to 0.
HRESULT ConsoleCore::GetScopeRelative(HSCOPEITEM item, int relation, HSCOPEITEM* found, MMC_COOKIE* cookie)
{
    if (!found) return E_POINTER;
    *found = 0;
    if (cookie) *cookie = 0;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    const ScopeItem* from = FindScope(item);
    if (!from) return E_INVALIDARG;
    const ScopeItem* target = nullptr;
    if (relation == 0 && !from->children.empty()) {
        target = FindScope(from->children.front());
    } else if (relation == 1) {
        if (const ScopeItem* parent = FindScope(from->parent)) {
            const auto it = std::find(parent->children.begin(), parent->children.end(), item);
            // Both tests are needed: the second keeps the last child from reading past the end of
            // the list.
            if (it != parent->children.end() && it + 1 != parent->children.end()) target = FindScope(*(it + 1));
        }
    } else if (relation == 2) {
        target = FindScope(from->parent);
    }
    if (!target) return S_FALSE;
    *found = target->id;
    if (cookie) *cookie = target->cookie;
    return S_OK;
}

// ---- The result pane ----

HRESULT ConsoleCore::InsertResultItem(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    ResultItem added;
    added.id = nextResult_++;
    added.scopeItem = item->bScopeItem != FALSE;
    if (item->mask & RDI_PARAM) added.lParam = item->lParam;
    if (item->mask & RDI_STR) {
        added.textFromSnapin = item->str == MMC_CALLBACK;
        // The text given at insertion belongs to the first column; SetResultItem fills the others.
        if (!added.textFromSnapin && item->str) added.texts.push_back(item->str);
    }
    if (item->mask & RDI_IMAGE) added.image = item->nImage;
    if (item->mask & RDI_STATE) added.state = item->nState;
    // An index past the end is brought back to the end: with three rows, index 10 inserts at 3. A
    // negative index, or none in the mask, appends.
    const size_t at = (item->mask & RDI_INDEX) && item->nIndex >= 0
                          ? std::min<size_t>(static_cast<size_t>(item->nIndex), view_.items.size())
                          : view_.items.size();
    item->itemID = added.id;
    view_.items.insert(view_.items.begin() + static_cast<ptrdiff_t>(at), std::move(added));
    Changed();
    return S_OK;
}

// The rows after the deleted one move up, so indexes held from before change while ids do not.
HRESULT ConsoleCore::DeleteResultItem(HRESULTITEM item)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    const auto it = std::find_if(view_.items.begin(), view_.items.end(), [&](const ResultItem& r) { return r.id == item; });
    if (it == view_.items.end()) return E_INVALIDARG;
    view_.items.erase(it);
    Changed();
    return S_OK;
}

// Several rows may carry the same lParam; the first from the top is returned. Without a match the
// id is 0 and the result E_FAIL.
HRESULT ConsoleCore::FindResultItem(LPARAM lParam, HRESULTITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    for (const ResultItem& result : view_.items) {
        if (result.lParam == lParam) {
            *item = result.id;
            return S_OK;
        }
    }
    *item = 0;
    return E_FAIL;
}

// Empties the rows but keeps the columns, the kind of view and its owner; ClearView resets those
// as well.
HRESULT ConsoleCore::DeleteAllResultItems()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    view_.items.clear();
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::SetResultItem(const RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    ResultItem* found = FindResult(item->itemID);
    if (!found) return E_INVALIDARG;
    if (item->mask & RDI_PARAM) found->lParam = item->lParam;
    if (item->mask & RDI_IMAGE) found->image = item->nImage;
    if (item->mask & RDI_STATE) found->state = item->nState;
    if (item->mask & RDI_STR) {
        // The mark covers the whole row: with it, RefreshTexts replaces the texts of all columns;
        // a fixed text set here takes the row out of that.
        found->textFromSnapin = item->str == MMC_CALLBACK;
        if (!found->textFromSnapin && item->str) {
            // A negative column counts as the first. The row grows as needed: setting column 2 in
            // a row with one text makes three, the middle one empty.
            const size_t column = static_cast<size_t>(std::max(item->nCol, 0));
            if (found->texts.size() <= column) found->texts.resize(column + 1);
            found->texts[column] = item->str;
        }
    }
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::GetResultItem(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    const ResultItem* found = nullptr;
    // A nonzero id takes precedence, and the index is used only when the id is 0.
    if (item->itemID) {
        found = FindResult(item->itemID);
    } else if (item->nIndex >= 0 && static_cast<size_t>(item->nIndex) < view_.items.size()) {
        found = &view_.items[static_cast<size_t>(item->nIndex)];
    }
    if (!found) return E_INVALIDARG;
    item->itemID = found->id;
    item->bScopeItem = found->scopeItem;
    if (item->mask & RDI_PARAM) item->lParam = found->lParam;
    if (item->mask & RDI_IMAGE) item->nImage = found->image;
    if (item->mask & RDI_STATE) item->nState = found->state;
    // found points into the vector's storage, so its distance from the start is the row's index.
    if (item->mask & RDI_INDEX)
        item->nIndex = static_cast<int>(found - view_.items.data());
    // Texts are not handed out; the snap-in gets null and no pointer into the model.
    if (item->mask & RDI_STR) item->str = nullptr;
    return S_OK;
}

// Steps through the rows that have all the state bits asked for, beginning after nIndex; a
// negative nIndex begins at row 0. From nIndex 1 the search starts at row 2. If no bits are asked
// for, each row matches.
HRESULT ConsoleCore::NextResultItem(RESULTDATAITEM* item)
{
    if (!item) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    const UINT wanted = item->nState;
    for (size_t i = item->nIndex < 0 ? 0 : static_cast<size_t>(item->nIndex) + 1; i < view_.items.size(); ++i) {
        const ResultItem& result = view_.items[i];
        if ((result.state & wanted) != wanted) continue;
        item->nIndex = static_cast<int>(i);
        item->itemID = result.id;
        item->bScopeItem = result.scopeItem;
        if (item->mask & RDI_PARAM) item->lParam = result.lParam;
        if (item->mask & RDI_STATE) item->nState = result.state;
        if (item->mask & RDI_IMAGE) item->nImage = result.image;
        return S_OK;
    }
    // The end is reported by nIndex -1 together with S_OK, so a caller has to test the index and
    // not the result.
    item->nIndex = -1;
    return S_OK;
}

HRESULT ConsoleCore::ModifyResultItemState(int index, HRESULTITEM item, UINT add, UINT remove)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    // The id decides when it is not 0; otherwise the index does, after a range check.
    ResultItem* found = item ? FindResult(item)
                             : (index >= 0 && static_cast<size_t>(index) < view_.items.size()
                                    ? &view_.items[static_cast<size_t>(index)]
                                    : nullptr);
    if (!found) return E_INVALIDARG;
    // Removal comes last, so a bit named in both masks ends up cleared: state 1 with add 2 and
    // remove 3 becomes 0.
    found->state = (found->state | add) & ~remove;
    Changed();
    return S_OK;
}

// Checks that the row exists, then refreshes the callback texts of the whole model, not just this
// row's. The lock is dropped first, because RefreshTexts calls the snap-ins.
HRESULT ConsoleCore::UpdateResultItem(HRESULTITEM item)
{
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        if (!FindResult(item)) return E_INVALIDARG;
    }
    RefreshTexts();
    return S_OK;
}

HRESULT ConsoleCore::InsertColumn(int column, LPCWSTR title, int format, int width)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0) return E_INVALIDARG;
    // A position past the end appends: with two columns, position 7 becomes 2.
    const size_t at = std::min<size_t>(static_cast<size_t>(column), view_.columns.size());
    view_.columns.insert(view_.columns.begin() + static_cast<ptrdiff_t>(at),
                         ResultColumn{title ? std::u16string(title) : std::u16string(), format, width});
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::DeleteColumn(int column)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0 || static_cast<size_t>(column) >= view_.columns.size()) return E_INVALIDARG;
    view_.columns.erase(view_.columns.begin() + column);
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::SetColumnText(int column, LPCWSTR title)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0 || static_cast<size_t>(column) >= view_.columns.size()) return E_INVALIDARG;
    view_.columns[static_cast<size_t>(column)].title = title ? std::u16string(title) : std::u16string();
    Changed();
    return S_OK;
}

// The caller owns the returned copy and frees it with CoTaskMemFree.
HRESULT ConsoleCore::GetColumnText(int column, LPOLESTR* title)
{
    if (!title) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0 || static_cast<size_t>(column) >= view_.columns.size()) return E_INVALIDARG;
    const std::u16string& text = view_.columns[static_cast<size_t>(column)].title;
    *title = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (!*title) return E_OUTOFMEMORY;
    // copy writes no terminator, which is why one more character was allocated and is set below.
    text.copy(*title, text.size());
    (*title)[text.size()] = 0;
    return S_OK;
}

HRESULT ConsoleCore::SetColumnWidth(int column, int width)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0 || static_cast<size_t>(column) >= view_.columns.size()) return E_INVALIDARG;
    view_.columns[static_cast<size_t>(column)].width = width;
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::GetColumnWidth(int column, int* width)
{
    if (!width) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    if (column < 0 || static_cast<size_t>(column) >= view_.columns.size()) return E_INVALIDARG;
    *width = view_.columns[static_cast<size_t>(column)].width;
    return S_OK;
}

// The large strip is ignored, as both lists hold 16 by 16 images.
HRESULT ConsoleCore::SetImageStrip(bool scope, HBITMAP smallStrip, HBITMAP, LONG start)
{
    const HIMAGELIST images = scope ? scopeImages_ : resultImages_;
    if (!images) return E_UNEXPECTED;
    if (!smallStrip) return E_INVALIDARG;
    // Images from `start` on are replaced by the strip's.
    while (ImageList_GetImageCount(images) > start && start >= 0) ImageList_Remove(images, start);
    // With five images and start 2, three have been removed and the strip's first image becomes
    // number 2. If the list is shorter than start, the strip simply follows the last image. A
    // negative start removes nothing. The return value is the first new index, or -1 on failure.
    return ImageList_AddMasked(images, smallStrip, CLR_DEFAULT) >= 0 ? S_OK : E_FAIL;
}

// ---- What the snap-ins ask of the console ----

HRESULT ConsoleCore::UpdateAllViews(IDataObject* data, LPARAM arg, LONG_PTR hint)
{
    // One view, one component per snap-in: each is told of the change.
    std::vector<CComPtr<IComponent>> components;
    {
        // Counted references are copied under the lock and used after it is released, so a snap-in
        // may call back into the console from Notify, and a component stays alive for the whole
        // loop.
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        for (const auto& snapin : snapins_)
            if (snapin->component) components.emplace_back(snapin->component.p);
    }
    for (const auto& component : components) component->Notify(data, MMCN_VIEW_CHANGE, arg, hint);
    RefreshTexts();
    Changed();
    return S_OK;
}

HRESULT ConsoleCore::ShowMessageBox(LPCWSTR text, LPCWSTR title, UINT style, int* result)
{
    const int answer = MessageBoxW(frame_, text, title, style);
    if (result) *result = answer;
    return S_OK;
}

HRESULT ConsoleCore::SelectScopeItem(HSCOPEITEM item) { return Select(item); }

// Passes the change to the one snap-in concerned. There is no data object for this notification,
// so param alone says what changed. The texts are refreshed even when the snap-in reports an
// error, which is then returned.
HRESULT ConsoleCore::PropertyChanged(Snapin* snapin, LPARAM param)
{
    if (!snapin || !snapin->component) return E_UNEXPECTED;
    const HRESULT hr = snapin->component->Notify(nullptr, MMCN_PROPERTY_CHANGE, FALSE, param);
    RefreshTexts();
    Changed();
    return hr;
}

// ---- What a person does ----

HRESULT ConsoleCore::Expand(HSCOPEITEM item)
{
    // Copied out under the lock, so that the snap-ins are called without it; they usually insert
    // their children from within Notify.
    Snapin* owner = nullptr;
    bool isa = false;
    MMC_COOKIE cookie = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        ScopeItem* found = FindScope(item);
        if (!found) return E_INVALIDARG;
        if (found->expanded) return S_OK;  // the console asks a node for its children once
        // Set before the snap-ins are told, so an Expand of the same node from inside Notify
        // returns at once and does not repeat the request.
        found->expanded = true;
        owner = found->owner;
        isa = found->isaNode;
        cookie = found->cookie;
    }
    if (isa) {
        // Every namespace extension of ISA's node adds what it has under it.
        for (const auto& snapin : snapins_)
            if (snapin->data) snapin->data->Notify(isaData_, MMCN_EXPAND, TRUE, item);
    } else if (owner && owner->data) {
        CComPtr<IDataObject> data;
        if (SUCCEEDED(owner->data->QueryDataObject(cookie, CCT_SCOPE, &data)))
            owner->data->Notify(data, MMCN_EXPAND, TRUE, item);
    }
    // New nodes may have callback names, which are still empty until this runs.
    RefreshTexts();
    Changed();
    return S_OK;
}

// Drops the rows, columns, taskpad texts and the owner without telling a snap-in. Select therefore
// sends the old node its notifications first.
void ConsoleCore::ClearView()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    view_ = ResultView{};
    viewOwner_ = nullptr;
    // Index -1 removes all images, so the next snap-in numbers its own from 0.
    if (resultImages_) ImageList_Remove(resultImages_, -1);
    Changed();
}

// Moves the view to another node in a fixed order: the old node is told it is left, the view is
// cleared, the new node is recorded as selected, its kind of view is asked for, and it is shown
// and then told it is selected. Selecting the current node again does nothing.
HRESULT ConsoleCore::Select(HSCOPEITEM item)
{
    ScopeItem target;
    ScopeItem previous;
    bool hadPrevious = false;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        const ScopeItem* found = FindScope(item);
        if (!found) return E_INVALIDARG;
        if (selected_ == item) return S_OK;
        // Both items are copied, because the snap-ins called below may change or delete nodes
        // while the lock is not held.
        target = *found;
        if (const ScopeItem* old = FindScope(selected_)) {
            previous = *old;
            hadPrevious = true;
        }
    }
    // The node that was shown is told it is left.
    if (hadPrevious && previous.owner && previous.owner->component) {
        CComPtr<IDataObject> data;
        if (SUCCEEDED(DataObjectOf(previous, CCT_SCOPE, &data))) {
            // The low word says a scope item is meant, the high word whether it is selected; here
            // it is being deselected. Hiding follows in the next call, with the old view still in
            // place.
            previous.owner->component->Notify(data, MMCN_SELECT, MAKELONG(TRUE, FALSE), 0);
            previous.owner->component->Notify(data, MMCN_SHOW, FALSE, previous.id);
        }
    }
    ClearView();
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        // Recorded before the new component is called, so that a call back into the console, or
        // RefreshTexts, already works on the new node and its owner.
        selected_ = item;
        viewOwner_ = target.owner;
    }
    Snapin* snapin = target.owner;
    if (!snapin || !snapin->component) {
        // The console's own nodes list their children.
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        view_.kind = "list";
        view_.columns.push_back(ResultColumn{u"Name", 0, 200});
        // These are the children as they were when the node was looked up; FindScope leaves out
        // any deleted since.
        for (const HSCOPEITEM child : target.children) {
            if (const ScopeItem* node = FindScope(child)) {
                ResultItem row;
                row.id = nextResult_++;
                // Marks the row as standing for a node, for which SelectResult sends no
                // notification.
                row.scopeItem = true;
                row.lParam = node->cookie;
                row.texts.push_back(node->name);
                view_.items.push_back(std::move(row));
            }
        }
        Changed();
        return S_OK;
    }
    CComPtr<IDataObject> data;
    HRESULT hr = DataObjectOf(target, CCT_SCOPE, &data);
    if (FAILED(hr)) return hr;
    LPOLESTR address = nullptr;
    LONG options = 0;
    hr = snapin->component->GetResultViewType(target.cookie, &address, &options);
    const std::u16string view = TakeText(address);
    // S_OK with an address asks for a page or taskpad. An empty address or another result, such as
    // S_FALSE, means the standard list.
    const bool custom = hr == S_OK && !view.empty();
    if (!custom) {
        {
            std::lock_guard<std::recursive_mutex> guard(modelLock_);
            view_.kind = "list";
        }
        // The standard list's images come from the snap-in first.
        CComQIPtr<IConsole> console(snapin->componentConsole.p);
        CComPtr<IImageList> images;
        if (console) console->QueryResultImageList(&images);
        if (images) snapin->component->Notify(data, MMCN_ADD_IMAGES, reinterpret_cast<LPARAM>(images.p), item);
    }
    // Sent after the images are in place, because the rows a snap-in inserts on this notification
    // refer to images by index.
    snapin->component->Notify(data, MMCN_SHOW, TRUE, item);
    // The snap-in has been shown by now, so its taskpad is read in its new state.
    if (custom) ShowTaskpad(*snapin, data, view);
    snapin->component->Notify(data, MMCN_SELECT, MAKELONG(TRUE, TRUE), 0);
    // Rows inserted with callback texts get them here, once the columns are known.
    RefreshTexts();
    Changed();
    return S_OK;
}

// Splits the address, stores the kind of view, and for a taskpad or listpad reads the title, text
// and tasks from the snap-in's IExtendTaskPad. Any other page is just recorded as "html" with its
// address.
HRESULT ConsoleCore::ShowTaskpad(Snapin& snapin, IDataObject* data, const std::u16string& address)
{
    // res://MODULE/RESOURCE#GROUP: the console's taskpad templates are
    // told apart by the resource's name.
    std::u16string resource;
    std::u16string group;
    const size_t hash = address.find(u'#');
    const std::u16string page = address.substr(0, hash);
    if (hash != std::u16string::npos) group = address.substr(hash + 1);
    const size_t slash = page.find_last_of(u'/');
    if (slash != std::u16string::npos) resource = WideLower(page.substr(slash + 1));
    const bool listpad = resource == u"listpad.htm" || resource == u"listviewtaskpad.htm";
    const bool taskpad = resource == u"default.htm" || resource == u"taskpad.htm";
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        view_.kind = listpad ? "listpad" : taskpad ? "taskpad" : "html";
        view_.address = address;
        view_.group = group;
    }
    if (!listpad && !taskpad) return S_OK;
    CComQIPtr<IExtendTaskPad> pad(snapin.component.p);
    if (!pad) return E_NOINTERFACE;
    // The interface takes a non-const string, so it gets a copy of its own.
    std::u16string groupText = group;
    LPOLESTR text = nullptr;
    std::u16string title;
    std::u16string description;
    if (SUCCEEDED(pad->GetTitle(groupText.data(), &text))) title = TakeText(text);
    // Set back to null because TakeText has freed the old string; a call that succeeds without
    // setting it would otherwise free it twice.
    text = nullptr;
    if (SUCCEEDED(pad->GetDescriptiveText(groupText.data(), &text))) description = TakeText(text);
    std::vector<TaskInfo> tasks;
    CComPtr<IEnumTASK> enumerator;
    if (SUCCEEDED(pad->EnumTasks(data, groupText.data(), &enumerator)) && enumerator) {
        for (size_t i = 0; i < kMostTasks; ++i) {
            MMC_TASK task{};
            ULONG fetched = 0;
            if (enumerator->Next(1, &task, &fetched) != S_OK || fetched != 1) break;
            TaskInfo info;
            info.text = TakeText(task.szText);
            info.help = TakeText(task.szHelpString);
            // A symbol uses another member of the display union, so the bitmap names are read for
            // the other types alone.
            if (task.sDisplayObject.eDisplayType != MMC_TASK_DISPLAY_TYPE_SYMBOL) {
                info.picture = TakeText(task.sDisplayObject.uBitmap.szMouseOverBitmap);
                // The second name is not shown; taking it frees the string.
                TakeText(task.sDisplayObject.uBitmap.szMouseOffBitmap);
            }
            // The command number and the URL share a union, and the action type says which one is
            // there. A task that is not a command gets number 0, and its string is freed below.
            info.command = task.eActionType == MMC_ACTION_ID ? task.nCommandID : 0;
            if (task.eActionType != MMC_ACTION_ID) TakeText(task.szActionURL);
            tasks.push_back(std::move(info));
        }
    }
    {
        // Stored together after all calls to the snap-in, so a reader sees the texts and tasks of
        // one moment.
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        view_.title = title;
        view_.text = description;
        view_.tasks = std::move(tasks);
    }
    // Tells the snap-in that the console's list is now part of its taskpad, so that it can fill
    // it.
    if (listpad) snapin.component->Notify(data, MMCN_LISTPAD, TRUE, 0);
    return S_OK;
}

// The index refers to the tasks that ShowTaskpad stored for the selected node. The command is
// handed back to the snap-in that named it.
HRESULT ConsoleCore::RunTask(size_t index)
{
    ScopeItem target;
    LONG_PTR command = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        const ScopeItem* found = FindScope(selected_);
        if (!found || index >= view_.tasks.size()) return E_INVALIDARG;
        // Copied so that the snap-in can be called without the lock, even if the task ends up
        // deleting the node.
        target = *found;
        command = view_.tasks[index].command;
    }
    if (!target.owner || !target.owner->component) return E_UNEXPECTED;
    CComQIPtr<IExtendTaskPad> pad(target.owner->component.p);
    if (!pad) return E_NOINTERFACE;
    CComPtr<IDataObject> data;
    const HRESULT hr = DataObjectOf(target, CCT_SCOPE, &data);
    if (FAILED(hr)) return hr;
    CComVariant arg(static_cast<LONG>(command));
    CComVariant param;
    // The result is kept while the view is refreshed, as a task may have changed texts even if it
    // failed.
    const HRESULT result = pad->TaskNotify(data, &arg, &param);
    RefreshTexts();
    Changed();
    return result;
}

HRESULT ConsoleCore::SelectResult(int row, bool add)
{
    LPARAM cookie = 0;
    bool scopeItem = false;
    Snapin* owner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        if (row < 0 || static_cast<size_t>(row) >= view_.items.size()) return E_INVALIDARG;
        // Without add, the given row becomes the only selected one; with add, it is toggled and
        // the others stay. If rows 0 and 2 are selected, row 2 with add leaves 0, and without add
        // leaves 2.
        for (size_t i = 0; i < view_.items.size(); ++i) {
            ResultItem& item = view_.items[i];
            if (i == static_cast<size_t>(row))
                item.state = add && (item.state & LVIS_SELECTED) ? item.state & ~LVIS_SELECTED
                                                                 : item.state | LVIS_SELECTED | LVIS_FOCUSED;
            else if (!add)
                item.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
        }
        cookie = view_.items[static_cast<size_t>(row)].lParam;
        scopeItem = view_.items[static_cast<size_t>(row)].scopeItem;
        owner = viewOwner_;
    }
    Changed();
    // Lists of the console itself have no owner to tell, and rows that stand for nodes are not the
    // snap-in's result items.
    if (!owner || !owner->component || scopeItem) return S_OK;
    CComPtr<IDataObject> data;
    // The row's lParam is the cookie by which the component knows its item.
    if (SUCCEEDED(owner->component->QueryDataObject(cookie, CCT_RESULT, &data)))
        owner->component->Notify(data, MMCN_SELECT, MAKELONG(FALSE, TRUE), 0);
    return S_OK;
}

// Fills in the texts that the snap-ins left as MMC_CALLBACK, in three steps: the questions are
// gathered under the lock, asked without it, and each answer is stored under the lock again. The
// ids in a question, and not pointers, link the answer to its item.
void ConsoleCore::RefreshTexts()
{
    // One question, for a node or for a row: the id of the other kind is 0, and scope decides
    // which it is.
    struct Ask {
        HSCOPEITEM scope;
        HRESULTITEM result;
        LPARAM cookie;
        bool scopeItem;
        Snapin* owner;
        int columns;
    };
    std::vector<Ask> asks;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        for (const auto& [id, item] : scope_)
            if (item.nameFromSnapin && item.owner) asks.push_back({id, 0, item.cookie, true, item.owner, 0});
        // A view without columns still asks for the first one, so each callback row gets a text.
        const int columns = std::max<int>(1, static_cast<int>(view_.columns.size()));
        for (const ResultItem& item : view_.items)
            if (item.textFromSnapin && viewOwner_) asks.push_back({0, item.id, item.lParam, item.scopeItem, viewOwner_, columns});
    }
    // The snap-ins are asked without the model's lock: their answers are their own texts.
    for (const Ask& ask : asks) {
        if (ask.scope) {
            // A snap-in that is not running cannot be asked; the name stays as it was.
            if (!ask.owner->data) continue;
            SCOPEDATAITEM item{};
            item.mask = SDI_STR;
            item.lParam = ask.cookie;
            item.ID = ask.scope;
            // The answer is copied at once because the string belongs to the snap-in. If there is
            // no usable answer, the name becomes empty.
            std::u16string name;
            if (ask.owner->data->GetDisplayInfo(&item) == S_OK && item.displayname && item.displayname != MMC_CALLBACK)
                name = item.displayname;
            std::lock_guard<std::recursive_mutex> guard(modelLock_);
            // Looked up again, since the node may have been deleted while the snap-in was being
            // asked; the answer is then dropped.
            if (ScopeItem* found = FindScope(ask.scope)) found->name = name;
            continue;
        }
        if (!ask.owner->component) continue;
        std::vector<std::u16string> texts;
        // One call per column, with an empty text for a column left unanswered, so texts keep
        // their column positions.
        for (int column = 0; column < ask.columns; ++column) {
            RESULTDATAITEM item{};
            item.mask = RDI_STR;
            item.lParam = ask.cookie;
            item.nCol = column;
            item.itemID = ask.result;
            item.bScopeItem = ask.scopeItem;
            const HRESULT hr = ask.owner->component->GetDisplayInfo(&item);
            texts.push_back(hr == S_OK && item.str && item.str != MMC_CALLBACK ? std::u16string(item.str)
                                                                              : std::u16string());
        }
        std::lock_guard<std::recursive_mutex> guard(modelLock_);
        // Replaces the whole row, unless it has been deleted meanwhile.
        if (ResultItem* found = FindResult(ask.result)) found->texts = std::move(texts);
    }
    Changed();
}

// ---- Reading ----

std::vector<SnapinInfo> ConsoleCore::Snapins() const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    std::vector<SnapinInfo> infos;
    // Includes the snap-ins that failed to start, with their error in info.loaded.
    for (const auto& snapin : snapins_) infos.push_back(snapin->info);
    return infos;
}

namespace {

// Copies a node and everything below it, so that the result can be used without the lock; the
// caller holds it during the copy. The root is at depth 0. A missing node, or one deeper than 64
// levels, gives an entry with default values, which also bounds the recursion.
ScopeNodeInfo NodeOf(const std::map<HSCOPEITEM, ScopeItem>& scope, HSCOPEITEM id, HSCOPEITEM selected, int depth)
{
    ScopeNodeInfo info;
    const auto it = scope.find(id);
    if (it == scope.end() || depth > 64) return info;
    const ScopeItem& item = it->second;
    info.id = item.id;
    info.cookie = item.cookie;
    info.name = item.name;
    info.image = item.image;
    info.expanded = item.expanded;
    info.selected = item.id == selected;
    info.fromSnapin = item.owner != nullptr;
    for (const HSCOPEITEM child : item.children) info.children.push_back(NodeOf(scope, child, selected, depth + 1));
    return info;
}

}  // namespace

// Runs work on a snap-in that is running, without holding modelLock_. One that failed to start
// gets the same answer as an unknown CLSID, REGDB_E_CLASSNOTREG.
HRESULT ConsoleCore::WithSnapin(const CLSID& clsid, const ConsoleHost::SnapinWork& work)
{
    for (const auto& snapin : snapins_)
        if (snapin->info.clsid == clsid && snapin->data && snapin->component)
            return work(snapin->data, snapin->component, isaData_);
    return REGDB_E_CLASSNOTREG;
}

ScopeNodeInfo ConsoleCore::Tree() const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    return NodeOf(scope_, root_, selected_, 0);
}

// Follows the names down from the root, which is not itself part of the path: an empty path gives
// the root. Names must match exactly, and the first match among siblings is taken. Nothing is
// expanded on the way, so nodes not inserted yet are not found and the answer is 0.
HSCOPEITEM ConsoleCore::Find(const std::vector<std::u16string>& path) const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    HSCOPEITEM at = root_;
    for (const std::u16string& name : path) {
        const ScopeItem* item = FindScope(at);
        if (!item) return 0;
        HSCOPEITEM next = 0;
        for (const HSCOPEITEM child : item->children) {
            const ScopeItem* node = FindScope(child);
            if (node && node->name == name) {
                next = child;
                break;
            }
        }
        if (!next) return 0;
        at = next;
    }
    return at;
}

HSCOPEITEM ConsoleCore::Selected() const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    return selected_;
}

// A copy taken under one lock, so rows, columns and selection belong together. selectedRows holds
// indexes into rows.
ResultViewInfo ConsoleCore::View() const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    ResultViewInfo info;
    info.kind = view_.kind;
    info.address = view_.address;
    info.group = view_.group;
    info.title = view_.title;
    info.text = view_.text;
    info.tasks = view_.tasks;
    for (const ResultColumn& column : view_.columns) info.columns.push_back(column.title);
    for (size_t i = 0; i < view_.items.size(); ++i) {
        info.rows.push_back(view_.items[i].texts);
        if (view_.items[i].state & LVIS_SELECTED) info.selectedRows.push_back(static_cast<int>(i));
    }
    return info;
}

std::u16string ConsoleCore::Status() const
{
    std::lock_guard<std::recursive_mutex> guard(modelLock_);
    return status_;
}

namespace {

// Recursion ends with the tree it is given, whose depth NodeOf has limited.
void DescribeNode(ui::JsonWriter& out, const ScopeNodeInfo& node)
{
    out.BeginObject();
    out.Key("id").Number(node.id).Member("name", node.name).Member("image", node.image);
    out.MemberBool("expanded", node.expanded).MemberBool("selected", node.selected);
    out.MemberBool("fromSnapin", node.fromSnapin);
    out.Key("children").BeginArray();
    for (const ScopeNodeInfo& child : node.children) DescribeNode(out, child);
    out.EndArray();
    out.EndObject();
}

}  // namespace

// Writes members straight away, so the caller must have an object open. Status, Tree, View and
// Snapins each lock for themselves and return copies; the lock is not kept while writing, and the
// model may change between two of them.
void ConsoleCore::Describe(ui::JsonWriter& out) const
{
    out.Member("status", Status());
    out.Key("scope");
    DescribeNode(out, Tree());
    const ResultViewInfo view = View();
    out.Key("view").BeginObject();
    out.Member("kind", view.kind.c_str()).Member("address", view.address).Member("group", view.group);
    out.Member("title", view.title).Member("text", view.text);
    out.Key("tasks").BeginArray();
    for (const TaskInfo& task : view.tasks) {
        out.BeginObject().Member("text", task.text).Member("help", task.help).Member("picture", task.picture);
        out.Key("command").Number(task.command).EndObject();
    }
    out.EndArray();
    out.Key("columns").BeginArray();
    for (const std::u16string& column : view.columns) out.String(column);
    out.EndArray();
    out.Key("rows").BeginArray();
    for (const auto& row : view.rows) {
        out.BeginArray();
        for (const std::u16string& text : row) out.String(text);
        out.EndArray();
    }
    out.EndArray();
    out.Key("selectedRows").BeginArray();
    for (const int row : view.selectedRows) out.Number(row);
    out.EndArray();
    out.EndObject();
    out.Key("snapins").BeginArray();
    for (const SnapinInfo& snapin : Snapins()) {
        out.BeginObject().Member("clsid", GuidToString(snapin.clsid)).Member("name", snapin.name);
        out.Member("description", snapin.description).Member("provider", snapin.provider);
        // The HRESULT of loading as a number, 0 for S_OK.
        out.Member("version", snapin.version).Key("loaded").Number(snapin.loaded).EndObject();
    }
    out.EndArray();
}

}  // namespace platform::mmc
