// The snap-in's component: one per result view, made only by the component
// data. It forwards every result-pane, taskpad, property-sheet and
// context-menu request to the node concerned.
#pragma once

#include "Platform/Windows.h"

namespace ubraconsole {

class ComponentData;

// CreateComponent calls SetOwner before it hands the object out. That order is a precondition: the
// methods that resolve a data object, apart from Notify, use owner_ without a test.
class Component : public CComObjectRootEx<CComMultiThreadModel>,
                  public IComponent,
                  public IExtendTaskPad,
                  public IExtendPropertySheet2,
                  public IExtendContextMenu {
public:
    // IExtendPropertySheet2 derives from IExtendPropertySheet, so a request for the older
    // interface is answered with the newer one's pointer.
    BEGIN_COM_MAP(Component)
    COM_INTERFACE_ENTRY(IComponent)
    COM_INTERFACE_ENTRY(IExtendTaskPad)
    COM_INTERFACE_ENTRY(IExtendPropertySheet2)
    COM_INTERFACE_ENTRY2(IExtendPropertySheet, IExtendPropertySheet2)
    COM_INTERFACE_ENTRY(IExtendContextMenu)
    END_COM_MAP()

    void SetOwner(ComponentData* owner) { owner_ = owner; }
    // Borrowed, with no reference added; null before Initialize and after Destroy.
    IConsole* Console() const { return console_; }

    // IComponent
    HRESULT Initialize(IConsole* console) override;
    HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) override;
    // Takes effect on the whole component whatever the cookie; owner_ stays set.
    HRESULT Destroy(MMC_COOKIE cookie) override;
    HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data) override;
    HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* view, LONG* options) override;
    HRESULT GetDisplayInfo(RESULTDATAITEM* item) override;
    HRESULT CompareObjects(IDataObject* first, IDataObject* second) override;
    // IExtendTaskPad
    HRESULT TaskNotify(IDataObject* data, VARIANT* arg, VARIANT* param) override;
    // With a null `tasks` the node is still asked, but no enumerator is made.
    HRESULT EnumTasks(IDataObject* data, LPOLESTR group, IEnumTASK** tasks) override;
    HRESULT GetTitle(LPOLESTR group, LPOLESTR* title) override;
    HRESULT GetDescriptiveText(LPOLESTR group, LPOLESTR* text) override;
    HRESULT GetBackground(LPOLESTR group, MMC_TASK_DISPLAY_OBJECT* background) override;
    HRESULT GetListPadInfo(LPOLESTR group, MMC_LISTPAD_INFO* info) override;
    // IExtendPropertySheet2
    HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* data) override;
    HRESULT QueryPagesFor(IDataObject* data) override;
    // Each output may be null and is then skipped.
    HRESULT GetWatermarks(IDataObject* data, HBITMAP* watermark, HBITMAP* header, HPALETTE* palette,
                          BOOL* stretch) override;
    // IExtendContextMenu
    HRESULT AddMenuItems(IDataObject* data, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed) override;
    HRESULT Command(LONG command, IDataObject* data) override;

private:
    // Counted: held from Initialize until Destroy, and passed to the nodes with select,
    // view-change and list-pad events.
    CComPtr<IConsole> console_;
    ComponentData* owner_ = nullptr;  // uncounted: the component data outlives its components
};

}  // namespace ubraconsole
