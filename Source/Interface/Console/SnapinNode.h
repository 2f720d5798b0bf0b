// Every item the snap-in shows is a SnapinNode: the component data and the
// component only find the node and call one of its operations. A node is its
// own cookie (the lParam of its scope and result items), counted: the lists
// that hold it and the data objects, sheets and pages made for it each hold a
// reference.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "NodeTypeTable.h"
#include "Platform/Windows.h"

namespace ubraconsole {

class ComponentData;
class Component;
class ServerConnection;

// One task of a taskpad, as the node describes it; the task enumerator hands
// out task-memory copies of it.
struct TaskRecord {
    std::u16string picture;  // res:// address of its GIF
    std::u16string text;
    std::u16string help;
    LONG_PTR command = 0;
};

class SnapinNode {
public:
    SnapinNode(ComponentData* owner, ServerConnection* connection, NodeClass nodeClass);
    SnapinNode(const SnapinNode&) = delete;
    SnapinNode& operator=(const SnapinNode&) = delete;

    ULONG AddRef();
    ULONG Release();

    // The node's operations, in their slot order, with the base behaviour.
    virtual HRESULT LoadChildren();
    virtual const std::u16string& GetDisplayName();
    virtual const GUID& GetNodeType();
    virtual HRESULT GetScopeDisplayInfo(SCOPEDATAITEM* item);
    virtual HRESULT GetResultDisplayInfo(RESULTDATAITEM* item);
    virtual void SetScopeItemId(HSCOPEITEM item);
    virtual void SetResultItemId(HRESULTITEM item);
    virtual const std::u16string& GetColumnInfo(int column);
    virtual HRESULT CreateDataObject(IDataObject** data, DATA_OBJECT_TYPES type);
    virtual HRESULT AttachParentData(IDataObject* data);
    virtual HRESULT GetResultViewType(Component* component, LPOLESTR* view, LONG* options);
    virtual HRESULT PrepareNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param, Component* component);
    virtual HRESULT OnExpand(IConsole* console, HSCOPEITEM item);
    virtual HRESULT OnCollapse(IConsole* console, HSCOPEITEM item);
    virtual HRESULT InsertColumns(IConsole* console);
    virtual HRESULT OnShow(Component* component, HSCOPEITEM item);
    virtual HRESULT OnHide(Component* component, HSCOPEITEM item);
    virtual HRESULT OnViewChange(IConsole* console);
    virtual HRESULT OnSelect(IConsole* console, WORD scope);
    virtual HRESULT OnDeselect(IConsole* console, WORD scope);
    virtual HRESULT OnAddImages(IImageList* images, LPARAM param);
    virtual HRESULT OnRename(LPARAM param);
    virtual HRESULT OnListPad(IConsole* console);
    virtual HRESULT OnListPadDetach(IConsole* console);
    virtual HRESULT AddMenuItems(LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed);
    virtual HRESULT Command(LONG command);
    virtual HRESULT TaskNotify(Component* component, LONG_PTR task, VARIANT* param);
    // The tasks of `group`: none by default.
    virtual HRESULT EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR group);
    virtual HRESULT QueryPagesFor(DATA_OBJECT_TYPES type);
    virtual HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IUnknown* component,
                                        DATA_OBJECT_TYPES type);
    virtual HRESULT GetWatermarks(UINT* bitmap);

    // Shows the node's property sheet (the title 6001 when none is given).
    HRESULT ShowPropertySheet(Component* component, const std::u16string& title, bool withApply);
    HRESULT ShowWizard(Component* component);
    HRESULT SelectInScope();
    void AddChild(SnapinNode* child);

    ComponentData* Owner() const { return owner_; }
    ServerConnection* Connection() const { return connection_; }
    int Kind() const { return kind_; }
    HSCOPEITEM ScopeItem() const { return scopeItem_; }
    HRESULTITEM ResultItem() const { return resultItem_; }
    const std::vector<SnapinNode*>& Children() const { return children_; }

protected:
    virtual ~SnapinNode();
    void ClearChildren();
    void RemoveChild(SnapinNode* child);

    std::atomic<ULONG> references_{1};
    ComponentData* owner_;           // uncounted: the component data outlives its nodes
    ServerConnection* connection_;   // uncounted: empty for the ISA-extension node
    bool childrenBuilt_ = false;
    int kind_;
    std::u16string displayName_;
    GUID nodeType_;
    int image_;
    int openImage_;
    HSCOPEITEM scopeItem_ = 0;
    HRESULTITEM resultItem_ = 0;
    std::vector<SnapinNode*> children_;  // counted
};

// A counted reference to a node.
template <class T>
class NodePtr {
public:
    NodePtr() = default;
    NodePtr(T* node) : node_(node)
    {
        if (node_) node_->AddRef();
    }
    NodePtr(const NodePtr& other) : NodePtr(other.node_) {}
    NodePtr(NodePtr&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    NodePtr& operator=(NodePtr other) noexcept
    {
        std::swap(node_, other.node_);
        return *this;
    }
    ~NodePtr()
    {
        if (node_) node_->Release();
    }
    // Takes over a reference that was given (a new node's first one).
    static NodePtr Adopt(T* node)
    {
        NodePtr ptr;
        ptr.node_ = node;
        return ptr;
    }
    T* get() const { return node_; }
    T* operator->() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }

private:
    T* node_ = nullptr;
};

}  // namespace ubraconsole
