/*
 * Holds what the snap-in's views share: the server connections with their main nodes, the root
 * nodes, the taskpad texts and the global interface table. Initialize sets up all but the
 * connections, which mainNodeFor opens on first demand and keeps for later calls. Scope-pane calls
 * find their node by cookie or data object and are forwarded to it; the components use the same
 * lookups through their owner pointer. Destroy gives up just the console, and the rest lasts until
 * FinalRelease.
 */
#include "ComponentData.h"

#include "Component.h"
#include "DataObjectResolver.h"
#include "IsaExtensionNode.h"
#include "MainNode.h"
#include "ServerConnection.h"
#include "ModuleResources.h"

namespace ubraconsole {

ComponentData::ComponentData() = default;
ComponentData::~ComponentData() = default;

void ComponentData::FinalRelease()
{
    // The connections go before the table their entries are revoked from.
    roots_.clear();
    std::vector<ConnectionPair> connections;
    // Swapped out first, so that a lookup made while the connections are being released finds an
    // empty list rather than a half-released one.
    connections.swap(connections_);
    for (ConnectionPair& pair : connections) {
        // The node was built on this connection and gives up the pair's reference first. The
        // connection is a plain pointer, so its reference has to be released by hand.
        pair.main = NodePtr<MainNode>();
        pair.connection->Release();
    }
    taskpads_.clear();
    console_.Release();
    table_.Release();
}

HRESULT ComponentData::SetImageStrip(IImageList* images)
{
    if (!images) return E_POINTER;
    const HBITMAP small = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(IDB_SCOPE_SMALL));
    const HBITMAP large = LoadBitmapW(ModuleInstance(), MAKEINTRESOURCEW(IDB_SCOPE_LARGE));
    HRESULT hr = S_OK;
    // A bitmap that cannot be loaded leaves the strip unset.
    if (small && large)
        hr = images->ImageListSetStrip(reinterpret_cast<LONG_PTR*>(small), reinterpret_cast<LONG_PTR*>(large), 0,
                                       RGB(0, 128, 128));
    // The bitmaps belong to this method, and either may have loaded without the other, so each is
    // deleted on its own.
    if (small) DeleteObject(small);
    if (large) DeleteObject(large);
    return hr;
}

HRESULT ComponentData::Initialize(IUnknown* console)
{
    if (!console) return E_POINTER;
    HRESULT hr = console->QueryInterface(IID_IConsole, reinterpret_cast<void**>(&console_));
    if (FAILED(hr)) return hr;
    CComPtr<IImageList> images;
    if (FAILED(console_->QueryScopeImageList(&images)) || !images) return E_UNEXPECTED;
    if (FAILED(SetImageStrip(images))) return E_UNEXPECTED;
    hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                          reinterpret_cast<void**>(&table_));
    if (FAILED(hr)) return hr;
    // Adopt takes over the reference that comes with new, so none is left over when roots_ is
    // cleared.
    roots_.push_back(NodePtr<SnapinNode>::Adopt(new IsaExtensionNode(this)));
    // The first argument is the key TaskpadFor compares with the group name the console passes, so
    // it must match exactly.
    taskpads_.push_back(TaskpadInfo::Make(u"main", IDS_TASKPAD_MAIN_TITLE, IDS_TASKPAD_MAIN_TEXT));
    taskpads_.push_back(TaskpadInfo::Make(u"groups", IDS_TASKPAD_GROUPS_TITLE, IDS_TASKPAD_GROUPS_TEXT));
    taskpads_.push_back(TaskpadInfo::Make(u"policies", IDS_TASKPAD_POLICIES_TITLE, IDS_TASKPAD_POLICIES_TEXT));
    return S_OK;
}

HRESULT ComponentData::CreateComponent(IComponent** component)
{
    if (!component) return E_POINTER;
    *component = nullptr;
    CComObject<Component>* object = nullptr;
    const HRESULT hr = CComObject<Component>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    // CreateInstance leaves the reference count at zero and QueryInterface below adds the caller's
    // reference. The owner is set in between, before the console can make a call.
    object->SetOwner(this);
    return object->QueryInterface(IID_IComponent, reinterpret_cast<void**>(component));
}

HRESULT ComponentData::Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param)
{
    if (IsSpecialDataObject(data)) return S_FALSE;
    const ResolvedNode resolved = ResolveDataObject(*this, data, true);
    if (resolved.result != S_OK) return resolved.result;
    // Null stands for the view, since a scope-pane event belongs to no component.
    const HRESULT prepared = resolved.node->PrepareNotify(event, arg, param, nullptr);
    if (prepared != S_OK) return prepared;
    // The node has seen the other events in PrepareNotify, and nothing more is done for them.
    if (event != MMCN_EXPAND) return S_OK;
    const auto item = static_cast<HSCOPEITEM>(param);
    return arg ? resolved.node->OnExpand(console_, item) : resolved.node->OnCollapse(console_, item);
}

HRESULT ComponentData::Destroy()
{
    // The connections and nodes stay, as components may still refer to them.
    console_.Release();
    return S_OK;
}

HRESULT ComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data)
{
    if (!data) return E_POINTER;
    *data = nullptr;
    const NodePtr<SnapinNode> node = NodeOfCookie(cookie);
    if (!node) return E_FAIL;
    return node->CreateDataObject(data, type);
}

HRESULT ComponentData::GetDisplayInfo(SCOPEDATAITEM* item)
{
    if (!item) return E_POINTER;
    const NodePtr<SnapinNode> node = NodeOfCookie(item->lParam);
    if (!node) return E_FAIL;
    return node->GetScopeDisplayInfo(item);
}

HRESULT ComponentData::CompareObjects(IDataObject*, IDataObject*) { return E_NOTIMPL; }

HRESULT ComponentData::AddMenuItems(IDataObject* data, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed)
{
    if (!data) return E_POINTER;
    if (IsSpecialDataObject(data)) return E_FAIL;
    const ResolvedNode resolved = ResolveDataObject(*this, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->AddMenuItems(callback, insertionAllowed);
}

HRESULT ComponentData::Command(LONG command, IDataObject* data)
{
    if (!data) return E_POINTER;
    if (IsSpecialDataObject(data)) return E_FAIL;
    const ResolvedNode resolved = ResolveDataObject(*this, data, false);
    if (resolved.result != S_OK) return resolved.result;
    return resolved.node->Command(command);
}

namespace {

// The name a connection to this computer is kept under.
std::u16string LocalName()
{
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer's capacity with the terminator and comes back as the length without
    // it: a computer named SRV01 gives 5.
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

}  // namespace

NodePtr<MainNode> ComponentData::mainNodeFor(const std::u16string& serverName)
{
    // An empty name and this computer's own name are looked up alike, so both find the same
    // connection. Names are compared exactly, case included.
    const std::u16string wanted = serverName.empty() ? LocalName() : serverName;
    for (const ConnectionPair& pair : connections_)
        if (pair.connection->ServerName() == wanted) return pair.main;
    auto* connection = new ServerConnection(this);
    if (FAILED(connection->connect(serverName))) {
        // A failed connection is not kept, so the next call for this server tries again; the
        // caller gets an empty node.
        connection->Release();
        return NodePtr<MainNode>();
    }
    NodePtr<MainNode> main = NodePtr<MainNode>::Adopt(new MainNode(this, connection));
    // The pair takes over the reference from new, which FinalRelease releases.
    connections_.push_back(ConnectionPair{connection, main});
    return main;
}

// Looks up without ever connecting: null until mainNodeFor has succeeded for this server. The
// pointer is borrowed from connections_.
ServerConnection* ComponentData::connectionFor(const std::u16string& serverName)
{
    const std::u16string wanted = serverName.empty() ? LocalName() : serverName;
    for (const ConnectionPair& pair : connections_)
        if (pair.connection->ServerName() == wanted) return pair.connection;
    return nullptr;
}

SnapinNode* ComponentData::RootNodeOfType(const GUID& nodeType)
{
    for (const NodePtr<SnapinNode>& root : roots_)
        if (root->GetNodeType() == nodeType) return root.get();
    return nullptr;
}

NodePtr<SnapinNode> ComponentData::NodeOfCookie(MMC_COOKIE cookie)
{
    // This may open the local connection, so a mere display request can take time or, if
    // connecting fails, return an empty node.
    if (cookie == 0) {
        // The snap-in's static item stands for this computer's main node.
        NodePtr<MainNode> main = mainNodeFor(u"");
        return NodePtr<SnapinNode>(main.get());
    }
    // Any other cookie is the address of a node itself and is not checked, so it must come from a
    // node that is still alive. The console's negative cookies have to be filtered out by the
    // caller.
    return NodePtr<SnapinNode>(reinterpret_cast<SnapinNode*>(cookie));
}

const TaskpadInfo* ComponentData::TaskpadFor(std::u16string_view group) const
{
    // The pointer leads into taskpads_, which Initialize fills and FinalRelease clears; it must
    // not be kept beyond that.
    for (const TaskpadInfo& taskpad : taskpads_)
        if (taskpad.group == group) return &taskpad;
    return nullptr;
}

}  // namespace ubraconsole
