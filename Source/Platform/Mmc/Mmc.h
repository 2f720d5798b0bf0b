// The management console's interfaces: what a snap-in implements (component
// data, component, taskpads, property sheets, context menus, About) and what
// the console hands it (the console, its scope and result panes, headers,
// image lists, the property-sheet provider), with their records, clipboard
// formats and notifications.
//
// The console host (`platform console`, Platform/Mmc/ConsoleHost.h) loads
// snap-ins in process, so these interfaces never cross a process and their
// identifiers are this layer's own.
#pragma once

#include "Platform/Com/Com.h"
#include "Platform/Ui/PropertySheets.h"
#include "Platform/Ui/Resources.h"

// These three are the same integer type, wide enough for a pointer, so the compiler won't notice
// when one is passed in place of another.
typedef LONG_PTR HSCOPEITEM;
typedef LONG_PTR HRESULTITEM;
typedef LONG_PTR MMC_COOKIE;

// Notifications, in the console's numbering.
enum MMC_NOTIFY_TYPE : INT {
    // The values run without gaps from here to 0x8021. They are positive in the enum's INT type;
    // kept in a signed 16-bit variable they would turn negative and stop matching.
    MMCN_ACTIVATE = 0x8001,
    MMCN_ADD_IMAGES = 0x8002,
    MMCN_BTN_CLICK = 0x8003,
    MMCN_CLICK = 0x8004,
    MMCN_COLUMN_CLICK = 0x8005,
    MMCN_CONTEXTMENU = 0x8006,
    MMCN_CUTORMOVE = 0x8007,
    MMCN_DBLCLICK = 0x8008,
    MMCN_DELETE = 0x8009,
    MMCN_DESELECT_ALL = 0x800A,
    MMCN_EXPAND = 0x800B,
    MMCN_HELP = 0x800C,
    MMCN_MENU_BTNCLICK = 0x800D,
    MMCN_MINIMIZED = 0x800E,
    MMCN_PASTE = 0x800F,
    MMCN_PROPERTY_CHANGE = 0x8010,
    MMCN_QUERY_PASTE = 0x8011,
    MMCN_REFRESH = 0x8012,
    MMCN_REMOVE_CHILDREN = 0x8013,
    MMCN_RENAME = 0x8014,
    MMCN_SELECT = 0x8015,
    MMCN_SHOW = 0x8016,
    MMCN_VIEW_CHANGE = 0x8017,
    // The alphabetical order ends above, while the numbering goes on. Sorting the names and
    // renumbering them would change the values that both sides rely on.
    MMCN_SNAPINHELP = 0x8018,
    MMCN_CONTEXTHELP = 0x8019,
    MMCN_INITOCX = 0x801A,
    MMCN_FILTER_CHANGE = 0x801B,
    MMCN_FILTERBTN_CLICK = 0x801C,
    MMCN_RESTORE_VIEW = 0x801D,
    MMCN_PRINT = 0x801E,
    MMCN_PRELOAD = 0x801F,
    MMCN_LISTPAD = 0x8020,
    MMCN_EXPANDSYNC = 0x8021,
};

// What a data object was made for.
enum DATA_OBJECT_TYPES : INT {
    CCT_SCOPE = 0x8000,
    CCT_RESULT = 0x8001,
    CCT_SNAPIN_MANAGER = 0x8002,
    // In the INT type this is 65535, not -1, so a test against -1 doesn't find it.
    CCT_UNINITIALIZED = 0xFFFF,
};

// A text the console asks for later (GetDisplayInfo).
#define MMC_CALLBACK ((LPOLESTR)(LONG_PTR)-1)
// A plain integer for image index fields, unlike MMC_CALLBACK, which is a pointer.
#define MMC_IMAGECALLBACK (-1)
// Compare a text pointer with this marker before reading it: it points to no string and must not
// be dereferenced or freed.
#define MMC_TEXTCALLBACK MMC_CALLBACK

// The standard clipboard formats' names.
#define CCF_DISPLAY_NAME u"CCF_DISPLAY_NAME"
// The spelling is the contract, because both sides reach the same format by registering the same
// name. This format carries a binary GUID, and CCF_SZNODETYPE its text form.
#define CCF_NODETYPE u"CCF_NODETYPE"
#define CCF_SZNODETYPE u"CCF_SZNODETYPE"
#define CCF_SNAPIN_CLASSID u"CCF_SNAPIN_CLASSID"

// Scope items.
#define SDI_STR 0x00002u
// The low bits say which fields of SCOPEDATAITEM are meant; the high bits from SDI_FIRST upward
// say where an insertion goes.
#define SDI_IMAGE 0x00004u
#define SDI_OPENIMAGE 0x00008u
#define SDI_STATE 0x00010u
#define SDI_PARAM 0x00020u
#define SDI_CHILDREN 0x00040u
// Zero, so it can't be tested with a bitwise and: it is the position that applies when none of the
// other three is set. For example, SDI_STR | SDI_PARAM | SDI_NEXT is 0x20000022, while the same
// fields with SDI_PARENT give 0x22.
#define SDI_PARENT 0x00000000u
#define SDI_PREVIOUS 0x10000000u
#define SDI_NEXT 0x20000000u
#define SDI_FIRST 0x08000000u

// The same record serves InsertItem, SetItem, GetItem and GetDisplayInfo. Fields whose bit is
// absent from mask aren't part of the request, so set the mask before the call and don't rely on
// the others.
struct SCOPEDATAITEM {
    DWORD mask;
    // May be MMC_CALLBACK, in which case the text is asked for through
    // IComponentData::GetDisplayInfo.
    LPOLESTR displayname;
    int nImage;
    int nOpenImage;
    UINT nState;
    int cChildren;
    // The snap-in's own value; in MMC it comes back as the cookie that identifies the item.
    LPARAM lParam;
    // In MMC this is the parent for SDI_PARENT and SDI_FIRST, and the sibling for SDI_PREVIOUS and
    // SDI_NEXT.
    HSCOPEITEM relativeID;
    HSCOPEITEM ID;
};
typedef SCOPEDATAITEM* LPSCOPEDATAITEM;

// Result items.
#define RDI_STR 0x0002u
// These bits aren't interchangeable with the SDI_ ones beyond text and image: 0x10 is the state of
// a scope item but the parameter of a result item, and 0x20 is the parameter there but the index
// here.
#define RDI_IMAGE 0x0004u
#define RDI_STATE 0x0008u
#define RDI_PARAM 0x0010u
#define RDI_INDEX 0x0020u
#define RDI_INDENT 0x0040u

struct RESULTDATAITEM {
    DWORD mask;
    // In MMC a true value marks a row that stands for a scope item shown in the result pane, so
    // lParam then belongs to that scope item.
    BOOL bScopeItem;
    HRESULTITEM itemID;
    // Both input and output for GetNextItem. To walk the matching rows, start at -1, call, use the
    // row, and call again with the index returned until it is -1.
    int nIndex;
    // The column that str belongs to, so a row with several columns takes one request per column.
    int nCol;
    LPOLESTR str;
    int nImage;
    UINT nState;
    LPARAM lParam;
    int iIndent;
};
typedef RESULTDATAITEM* LPRESULTDATAITEM;

// Flags to be combined. In C++ the | of two of them is an int, so a combination needs a cast back
// to this type, and so does 0 for "nothing to remove" in ModifyViewStyle.
enum MMC_RESULT_VIEW_STYLE : INT {
    MMC_SINGLESEL = 0x0001,
    MMC_SHOWSELALWAYS = 0x0002,
    MMC_NOSORTHEADER = 0x0004,
    MMC_ENSUREFOCUSVISIBLE = 0x0008,
};

#define MMC_VIEW_OPTIONS_NONE 0x0000
// These go with the options of GetResultViewType, not with ModifyViewStyle: 1 means no list views
// here but single selection in MMC_RESULT_VIEW_STYLE.
#define MMC_VIEW_OPTIONS_NOLISTVIEWS 0x0001
#define MMC_VIEW_OPTIONS_MULTISELECT 0x0002

// Property sheets through IPropertySheetProvider.
#define MMC_PSO_NOAPPLYNOW 0x00000001u
// Bits for the options argument of IPropertySheetProvider::CreatePropertySheet.
#define MMC_PSO_HASHELP 0x00000002u
#define MMC_PSO_NEWWIZARDTYPE 0x00000004u
#define MMC_PSO_NO_PROPTITLE 0x00000008u

// Taskpads.
enum MMC_TASK_DISPLAY_TYPE : INT {
    MMC_TASK_DISPLAY_UNINITIALIZED = 0,
    MMC_TASK_DISPLAY_TYPE_SYMBOL = 1,
    MMC_TASK_DISPLAY_TYPE_VANILLA_GIF = 2,
    MMC_TASK_DISPLAY_TYPE_CHOCOLATE_GIF = 3,
    MMC_TASK_DISPLAY_TYPE_BITMAP = 4,
};

struct MMC_TASK_DISPLAY_BITMAP {
    LPOLESTR szMouseOverBitmap;
    LPOLESTR szMouseOffBitmap;
};

struct MMC_TASK_DISPLAY_SYMBOL {
    LPOLESTR szFontFamilyName;
    LPOLESTR szURLtoEOT;
    LPOLESTR szSymbolString;
};

struct MMC_TASK_DISPLAY_OBJECT {
    MMC_TASK_DISPLAY_TYPE eDisplayType;
    // The two records share storage, and eDisplayType tells which one is live: uSymbol for the
    // symbol type, uBitmap for the bitmap type. Reading the wrong one would take a font name for a
    // bitmap path, since both begin with a text pointer.
    union {
        MMC_TASK_DISPLAY_BITMAP uBitmap;
        MMC_TASK_DISPLAY_SYMBOL uSymbol;
    };
};

enum MMC_ACTION_TYPE : INT {
    // The unset value is -1 here, unlike the display type, where it is 0. A zero-filled MMC_TASK
    // therefore has an unset display but already reads as a command action with id 0.
    MMC_ACTION_UNINITIALIZED = -1,
    MMC_ACTION_ID = 0,
    MMC_ACTION_LINK = 1,
    MMC_ACTION_SCRIPT = 2,
};

struct MMC_TASK {
    MMC_TASK_DISPLAY_OBJECT sDisplayObject;
    LPOLESTR szText;
    LPOLESTR szHelpString;
    MMC_ACTION_TYPE eActionType;
    // Check eActionType before freeing the texts of a task: for MMC_ACTION_ID this storage holds a
    // number, and only the link and script actions hold a pointer.
    union {
        LONG_PTR nCommandID;
        LPOLESTR szActionURL;
        LPOLESTR szScript;
    };
};

struct MMC_LISTPAD_INFO {
    LPOLESTR szTitle;
    LPOLESTR szButtonText;
    LONG_PTR nCommandID;
};

// Context menus.
struct CONTEXTMENUITEM {
    LPWSTR strName;
    LPWSTR strStatusBarText;
    // The id the snap-in chooses here is the one that IExtendContextMenu::Command receives when
    // the item is picked.
    LONG lCommandID;
    LONG lInsertionPointID;
    LONG fFlags;
    LONG fSpecialFlags;
};
// Bits for the insertionAllowed argument of AddMenuItems; top and view together are 1 | 8 = 9. A
// snap-in should test the bit for a menu before adding items there.
#define CCM_INSERTIONALLOWED_TOP 1
#define CCM_INSERTIONALLOWED_NEW 2
#define CCM_INSERTIONALLOWED_TASK 4
#define CCM_INSERTIONALLOWED_VIEW 8

// Declared ahead because the interfaces refer to each other: IConsole takes an IHeaderCtrl and an
// IImageList, which are defined after it.
struct IComponent;
struct IConsole;
struct IHeaderCtrl;
struct IImageList;
struct IResultData;
struct IEnumTASK;

// The order of the methods is the vtable layout that host and snap-ins share. Inserting or moving
// a method means rebuilding both sides, and the same holds for the interfaces below.
struct IConsole : IUnknown {
    virtual HRESULT SetHeader(IHeaderCtrl* header) = 0;
    virtual HRESULT SetToolbar(IUnknown* toolbar) = 0;
    virtual HRESULT QueryResultView(IUnknown** view) = 0;
    virtual HRESULT QueryScopeImageList(IImageList** images) = 0;
    virtual HRESULT QueryResultImageList(IImageList** images) = 0;
    // In MMC, arg and hint reach the components as the two values of MMCN_VIEW_CHANGE; their
    // meaning is the snap-in's own.
    virtual HRESULT UpdateAllViews(IDataObject* data, LPARAM arg, LONG_PTR hint) = 0;
    virtual HRESULT MessageBox(LPCWSTR text, LPCWSTR title, UINT style, int* result) = 0;
    virtual HRESULT QueryConsoleVerb(IUnknown** verbs) = 0;
    virtual HRESULT SelectScopeItem(HSCOPEITEM item) = 0;
    virtual HRESULT GetMainWindow(HWND* window) = 0;
    virtual HRESULT NewWindow(HSCOPEITEM item, ULONG options) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer doesn't compile, so
    // lifetime goes through Release, and the destructor adds no vtable slot.
    ~IConsole() = default;
};
typedef IConsole* LPCONSOLE;

struct IConsoleNameSpace : IUnknown {
    virtual HRESULT InsertItem(LPSCOPEDATAITEM item) = 0;
    // In MMC a nonzero deleteThis removes the item and everything below it, while zero removes
    // only what is below it.
    virtual HRESULT DeleteItem(HSCOPEITEM item, LONG deleteThis) = 0;
    virtual HRESULT SetItem(LPSCOPEDATAITEM item) = 0;
    virtual HRESULT GetItem(LPSCOPEDATAITEM item) = 0;
    // Children are walked by calling this once for the first child and then GetNextItem for its
    // siblings.
    virtual HRESULT GetChildItem(HSCOPEITEM item, HSCOPEITEM* child, MMC_COOKIE* cookie) = 0;
    virtual HRESULT GetNextItem(HSCOPEITEM item, HSCOPEITEM* next, MMC_COOKIE* cookie) = 0;
    virtual HRESULT GetParentItem(HSCOPEITEM item, HSCOPEITEM* parent, MMC_COOKIE* cookie) = 0;

protected:
    ~IConsoleNameSpace() = default;
};

struct IResultData : IUnknown {
    virtual HRESULT InsertItem(LPRESULTDATAITEM item) = 0;
    virtual HRESULT DeleteItem(HRESULTITEM item, int column) = 0;
    virtual HRESULT FindItemByLParam(LPARAM lParam, HRESULTITEM* item) = 0;
    virtual HRESULT DeleteAllRsltItems() = 0;
    virtual HRESULT SetItem(LPRESULTDATAITEM item) = 0;
    virtual HRESULT GetItem(LPRESULTDATAITEM item) = 0;
    // From item->nIndex (-1: the start), the next item whose state has the
    // bits of item->nState; nIndex -1 when there is none.
    virtual HRESULT GetNextItem(LPRESULTDATAITEM item) = 0;
    // The bits to set and to clear are separate masks, so state bits named in neither stay as they
    // are.
    virtual HRESULT ModifyItemState(int index, HRESULTITEM item, UINT add, UINT remove) = 0;
    virtual HRESULT ModifyViewStyle(MMC_RESULT_VIEW_STYLE add, MMC_RESULT_VIEW_STYLE remove) = 0;
    virtual HRESULT SetViewMode(LONG mode) = 0;
    virtual HRESULT GetViewMode(LONG* mode) = 0;
    virtual HRESULT UpdateItem(HRESULTITEM item) = 0;
    virtual HRESULT Sort(int column, DWORD options, LPARAM user) = 0;
    virtual HRESULT SetDescBarText(LPOLESTR text) = 0;
    virtual HRESULT SetItemCount(int count, DWORD options) = 0;

protected:
    ~IResultData() = default;
};

struct IHeaderCtrl : IUnknown {
    virtual HRESULT InsertColumn(int column, LPCWSTR title, int format, int width) = 0;
    virtual HRESULT DeleteColumn(int column) = 0;
    virtual HRESULT SetColumnText(int column, LPCWSTR title) = 0;
    virtual HRESULT GetColumnText(int column, LPOLESTR* title) = 0;
    virtual HRESULT SetColumnWidth(int column, int width) = 0;
    virtual HRESULT GetColumnWidth(int column, int* width) = 0;

protected:
    ~IHeaderCtrl() = default;
};

struct IImageList : IUnknown {
    // The icon is a handle passed in the shape of a pointer, not the address of one. The index is
    // the number that nImage later refers to.
    virtual HRESULT ImageListSetIcon(LONG_PTR* icon, LONG index) = 0;
    // The strips are HBITMAPs (passed as LONG_PTR*, as the console's interface does).
    virtual HRESULT ImageListSetStrip(LONG_PTR* smallStrip, LONG_PTR* largeStrip, LONG start, COLORREF mask) = 0;

protected:
    ~IImageList() = default;
};

// Given to IExtendPropertySheet::CreatePropertyPages, which adds its pages through it. As is usual
// for property sheets, a page that was added successfully belongs to the sheet and must not be
// destroyed by the snap-in.
struct IPropertySheetCallback : IUnknown {
    virtual HRESULT AddPage(HPROPSHEETPAGE page) = 0;
    virtual HRESULT RemovePage(HPROPSHEETPAGE page) = 0;

protected:
    ~IPropertySheetCallback() = default;
};
typedef IPropertySheetCallback* LPPROPERTYSHEETCALLBACK;

// The calls build on each other: CreatePropertySheet, then AddPrimaryPages, then AddExtensionPages
// if other snap-ins may add pages, and finally Show.
struct IPropertySheetProvider : IUnknown {
    // `type` TRUE for a property sheet, FALSE for a wizard.
    virtual HRESULT CreatePropertySheet(LPCWSTR title, BOOLEAN type, MMC_COOKIE cookie, IDataObject* data,
                                        DWORD options) = 0;
    // Asked before creating a sheet, so that the same item doesn't get two. In MMC, S_OK means
    // that one is open and S_FALSE that none is, so SUCCEEDED can't tell them apart.
    virtual HRESULT FindPropertySheet(MMC_COOKIE cookie, IComponent* component, IDataObject* data) = 0;
    // In MMC, createHandle decides whether the pages get a notification handle, which
    // MMCPropertyChangeNotify needs.
    virtual HRESULT AddPrimaryPages(IUnknown* snapin, BOOL createHandle, HWND notifyWindow, BOOL scopePane) = 0;
    virtual HRESULT AddExtensionPages() = 0;
    virtual HRESULT Show(LONG_PTR window, int page) = 0;

protected:
    ~IPropertySheetProvider() = default;
};

struct IContextMenuCallback : IUnknown {
    virtual HRESULT AddItem(CONTEXTMENUITEM* item) = 0;

protected:
    ~IContextMenuCallback() = default;
};
typedef IContextMenuCallback* LPCONTEXTMENUCALLBACK;

// The snap-in's side of the scope tree. Initialize comes first and hands over the console;
// CreateComponent then makes an IComponent for a view, and Destroy is the point to release the
// console's interfaces, since the console and snap-in hold references to each other.
struct IComponentData : IUnknown {
    virtual HRESULT Initialize(IUnknown* console) = 0;
    virtual HRESULT CreateComponent(IComponent** component) = 0;
    // The meaning of arg and param depends on the event, so read them only after switching on it.
    virtual HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) = 0;
    virtual HRESULT Destroy() = 0;
    virtual HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data) = 0;
    virtual HRESULT GetDisplayInfo(SCOPEDATAITEM* item) = 0;
    // In MMC, S_OK means the same object and S_FALSE a different one; both are success codes, so
    // compare with S_OK.
    virtual HRESULT CompareObjects(IDataObject* first, IDataObject* second) = 0;

protected:
    ~IComponentData() = default;
};
typedef IComponentData* LPCOMPONENTDATA;

// The result pane's side, one for each view. State that belongs to a single view, such as its
// header or result data interface, is kept here and not in IComponentData.
struct IComponent : IUnknown {
    virtual HRESULT Initialize(IConsole* console) = 0;
    virtual HRESULT Notify(IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) = 0;
    virtual HRESULT Destroy(MMC_COOKIE cookie) = 0;
    virtual HRESULT QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type, IDataObject** data) = 0;
    // The result view: a task-memory text (the caller frees it) and options.
    virtual HRESULT GetResultViewType(MMC_COOKIE cookie, LPOLESTR* view, LONG* options) = 0;
    // Answers for one cell at a time: nCol says which column is wanted and mask which fields to
    // fill.
    virtual HRESULT GetDisplayInfo(RESULTDATAITEM* item) = 0;
    virtual HRESULT CompareObjects(IDataObject* first, IDataObject* second) = 0;

protected:
    ~IComponent() = default;
};
typedef IComponent* LPCOMPONENT;

struct IEnumTASK : IUnknown {
    // Each task's texts are task memory that the caller frees.
    virtual HRESULT Next(ULONG count, MMC_TASK* tasks, ULONG* fetched) = 0;
    // By the usual COM enumerator convention, S_FALSE reports that fewer items were left than
    // asked for.
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumTASK** clone) = 0;

protected:
    ~IEnumTASK() = default;
};

// The group text names the taskpad, so one snap-in can serve several; EnumTasks lists the tasks,
// and TaskNotify reports the one that was clicked.
struct IExtendTaskPad : IUnknown {
    virtual HRESULT TaskNotify(IDataObject* data, VARIANT* arg, VARIANT* param) = 0;
    virtual HRESULT EnumTasks(IDataObject* data, LPOLESTR group, IEnumTASK** tasks) = 0;
    virtual HRESULT GetTitle(LPOLESTR group, LPOLESTR* title) = 0;
    virtual HRESULT GetDescriptiveText(LPOLESTR group, LPOLESTR* text) = 0;
    virtual HRESULT GetBackground(LPOLESTR group, MMC_TASK_DISPLAY_OBJECT* background) = 0;
    virtual HRESULT GetListPadInfo(LPOLESTR group, MMC_LISTPAD_INFO* info) = 0;

protected:
    ~IExtendTaskPad() = default;
};

struct IExtendPropertySheet : IUnknown {
    // The handle has to be kept with the pages for MMCPropertyChangeNotify, and freed once even
    // when several pages share it.
    virtual HRESULT CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR handle, IDataObject* data) = 0;
    virtual HRESULT QueryPagesFor(IDataObject* data) = 0;

protected:
    ~IExtendPropertySheet() = default;
};

// An object with this interface must also answer QueryInterface for IExtendPropertySheet, which
// has an id of its own.
struct IExtendPropertySheet2 : IExtendPropertySheet {
    virtual HRESULT GetWatermarks(IDataObject* data, HBITMAP* watermark, HBITMAP* header, HPALETTE* palette,
                                  BOOL* stretch) = 0;

protected:
    ~IExtendPropertySheet2() = default;
};

struct IExtendContextMenu : IUnknown {
    // Called while the menu is being built. The data object identifies the item, and Command gets
    // one as well, so no selection needs remembering between the two calls.
    virtual HRESULT AddMenuItems(IDataObject* data, LPCONTEXTMENUCALLBACK callback, LONG* insertionAllowed) = 0;
    virtual HRESULT Command(LONG commandId, IDataObject* data) = 0;

protected:
    ~IExtendContextMenu() = default;
};

struct ISnapinAbout : IUnknown {
    // Texts are task memory that the caller frees.
    virtual HRESULT GetSnapinDescription(LPOLESTR* description) = 0;
    virtual HRESULT GetProvider(LPOLESTR* provider) = 0;
    virtual HRESULT GetSnapinVersion(LPOLESTR* version) = 0;
    virtual HRESULT GetSnapinImage(HICON* icon) = 0;
    virtual HRESULT GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask) = 0;

protected:
    ~ISnapinAbout() = default;
};

// Parsed at compile time, and inline, so including this header in many sources gives one shared
// constant. Host and snap-ins must be built with the same values, or QueryInterface fails.
inline constexpr IID IID_IComponentData = platform::MakeGuid("{6B413BF5-EC87-4C2A-A49D-0FF9E07DFC74}");
inline constexpr IID IID_IComponent = platform::MakeGuid("{F18A1DF4-48F4-4D00-BB69-57DFE50B4430}");
inline constexpr IID IID_IConsole = platform::MakeGuid("{F4C7453A-D221-4362-8B9F-6D1A28618B54}");
inline constexpr IID IID_IConsoleNameSpace = platform::MakeGuid("{6F646F64-615D-4245-B0F2-F5FEACC6013C}");
inline constexpr IID IID_IResultData = platform::MakeGuid("{0A0A90D7-CFBC-4963-8F6C-AB3BF41F390A}");
inline constexpr IID IID_IHeaderCtrl = platform::MakeGuid("{CFBCBB15-CAF6-49FC-867A-4CF5DE2992A8}");
inline constexpr IID IID_IImageList = platform::MakeGuid("{58F04BF9-0EA8-4C2F-8356-EF3444C21019}");
inline constexpr IID IID_IPropertySheetProvider = platform::MakeGuid("{451111A8-5170-4089-B3D5-9D89A7CB3A50}");
inline constexpr IID IID_IPropertySheetCallback = platform::MakeGuid("{20536ED1-FC94-419E-99A5-E5AF865F52EF}");
inline constexpr IID IID_IContextMenuCallback = platform::MakeGuid("{498E5024-5585-491E-8A5E-01DC071A0ABB}");
inline constexpr IID IID_IExtendTaskPad = platform::MakeGuid("{D618C5EF-A7D4-46ED-A3AB-5C206C3DAFD1}");
inline constexpr IID IID_IEnumTASK = platform::MakeGuid("{FFD91B9F-C645-479A-BDC3-4E2342BA7A81}");
inline constexpr IID IID_IExtendPropertySheet = platform::MakeGuid("{C0BC48D9-7963-417F-85E2-0B9FD9A04EB9}");
inline constexpr IID IID_IExtendPropertySheet2 = platform::MakeGuid("{341F5D4A-A055-4F40-9F8B-C5FDA82D4287}");
inline constexpr IID IID_IExtendContextMenu = platform::MakeGuid("{58401695-498C-484E-9D0E-A2F3162E4F3E}");
inline constexpr IID IID_ISnapinAbout = platform::MakeGuid("{B0C3344B-1122-41C9-B4D7-D6439CBB5B2D}");

// Ties an interface type to its IID, so templates can find the id from the type alone. The
// constant must be named IID_ plus the interface's name, or the pasted name doesn't compile.
#define UBRA_MMC_INTERFACE_ID(I)                         \
    template <>                                          \
    struct InterfaceId<I> {                              \
        static constexpr const IID& value = IID_##I;     \
    };
// A new interface needs its own line here as well as an IID. Specializations aren't inherited,
// which is why IExtendPropertySheet2 is listed beside its base.
UBRA_MMC_INTERFACE_ID(IComponentData)
UBRA_MMC_INTERFACE_ID(IComponent)
UBRA_MMC_INTERFACE_ID(IConsole)
UBRA_MMC_INTERFACE_ID(IConsoleNameSpace)
UBRA_MMC_INTERFACE_ID(IResultData)
UBRA_MMC_INTERFACE_ID(IHeaderCtrl)
UBRA_MMC_INTERFACE_ID(IImageList)
UBRA_MMC_INTERFACE_ID(IPropertySheetProvider)
UBRA_MMC_INTERFACE_ID(IPropertySheetCallback)
UBRA_MMC_INTERFACE_ID(IContextMenuCallback)
UBRA_MMC_INTERFACE_ID(IExtendTaskPad)
UBRA_MMC_INTERFACE_ID(IEnumTASK)
UBRA_MMC_INTERFACE_ID(IExtendPropertySheet)
UBRA_MMC_INTERFACE_ID(IExtendPropertySheet2)
UBRA_MMC_INTERFACE_ID(IExtendContextMenu)
UBRA_MMC_INTERFACE_ID(ISnapinAbout)
#undef UBRA_MMC_INTERFACE_ID

// A property page tells the console's thread that something changed: the
// component gets MMCN_PROPERTY_CHANGE with `param` there. The handle is the
// one CreatePropertyPages was given; freed with MMCFreeNotifyHandle (or by
// the console when the sheet ends).
HRESULT MMCPropertyChangeNotify(LONG_PTR handle, LPARAM param);
// Call this once for a handle, after the last MMCPropertyChangeNotify that uses it.
HRESULT MMCFreeNotifyHandle(LONG_PTR handle);
