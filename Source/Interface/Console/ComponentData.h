// The snap-in's component data: one per snap-in in a console document. It
// owns the scope-pane state: the console, the process's global interface
// table, the root node (the ISA-extension node), the connections to managed
// servers with their main nodes, and the taskpad descriptors.
#pragma once

#include <vector>

#include "ConsoleResources.h"
#include "Platform/Windows.h"
#include "SnapinNode.h"
#include "TaskpadInfo.h"

inline constexpr CLSID CLSID_ComponentData = platform::MakeGuid("{5DC2B16C-9559-4AE9-AC1C-D17BEC8DF3CA}");

namespace ubraconsole {

class MainNode;
class ServerConnection;

class ComponentData : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<ComponentData, &CLSID_ComponentData>,
                      public IComponentData,
                      public IExtendContextMenu {
public:
    DECLARE_REGISTRY_RESOURCEID(IDR_COMPONENTDATA)
    BEGIN_COM_MAP(ComponentData)
    COM_INTERFACE_ENTRY(IComponentData)
    COM_INTERFACE_ENTRY(IExtendContextMenu)
    END_COM_MAP()

    // Out of line, where the main node's type is complete.
    ComponentData();
    ~ComponentData();
    void FinalRelease();

    // IComponentData
    HRESULT Initialize(IUnknown* console) override;
    HRESULT CreateComponent(IComponent** component) override;
    HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    HRESULT Destroy() override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data) override;
    HRESULT GetDisplayInfo(SCOPEDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* first, IDataObject* second) override;
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* data, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed) override;
    HRESULT Command(LONG command, IDataObject* data) override;

    // The main node of a server (connecting when there is none yet); an
    // empty name stands for this computer. Null when the server cannot be
    // reached.
    NodePtr<MainNode> mainNodeFor(const std::u16string& serverName);
    ServerConnection* connectionFor(const std::u16string& serverName);
    SnapinNode* RootNodeOfType(const GUID& nodeType);
    // The node a cookie names (0: this computer's main node).
    NodePtr<SnapinNode> NodeOfCookie(MMC_COOKIE cookie);
    const TaskpadInfo* TaskpadFor(std::u16string_view group) const;

    IConsole* Console() const { return console_; }
    IGlobalInterfaceTable* InterfaceTable() const { return table_; }

    // Bitmaps 201 and 202 as the strip of an image list (images from 0 on).
    static HRESULT SetImageStrip(IImageList* images);

private:
    struct ConnectionPair {
        ServerConnection* connection;  // counted
        NodePtr<MainNode> main;
    };

    CComPtr<IGlobalInterfaceTable> table_;
    CComPtr<IConsole> console_;
    std::vector<NodePtr<SnapinNode>> roots_;
    std::vector<ConnectionPair> connections_;
    std::vector<TaskpadInfo> taskpads_;
};

}  // namespace ubraconsole
