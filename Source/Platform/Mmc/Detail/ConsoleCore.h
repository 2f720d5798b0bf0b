// The console's state and its work, on the console thread: the scope tree,
// the result view of the selected node, the loaded snap-ins, and the sheets
// their pages run in. The console objects the snap-ins hold call in here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Mmc/ConsoleHost.h"
#include "Platform/Mmc/IsaAdmin.h"
#include "Platform/Ui/Detail/Json.h"

namespace platform::mmc {

struct Snapin;

struct ScopeItem {
    HSCOPEITEM id = 0;
    HSCOPEITEM parent = 0;
    std::vector<HSCOPEITEM> children;
    Snapin* owner = nullptr;  // null: the console's own node (the root, ISA's node)
    LPARAM cookie = 0;
    std::u16string name;
    bool nameFromSnapin = false;  // MMC_CALLBACK: asked with GetDisplayInfo
    int image = 0;
    int openImage = 0;
    bool expanded = false;
    bool isaNode = false;
};

struct ResultItem {
    HRESULTITEM id = 0;
    bool scopeItem = false;
    LPARAM lParam = 0;
    bool textFromSnapin = false;
    std::vector<std::u16string> texts;
    int image = 0;
    UINT state = 0;
};

struct ResultColumn {
    std::u16string title;
    int format = 0;
    int width = 0;
};

struct ResultView {
    std::string kind = "none";
    std::u16string address;
    std::u16string group;
    std::u16string title;
    std::u16string text;
    std::vector<TaskInfo> tasks;
    std::vector<ResultColumn> columns;
    std::vector<ResultItem> items;
};

struct Snapin {
    SnapinInfo info;
    CComPtr<IComponentData> data;
    CComPtr<IComponent> component;
    CComPtr<IUnknown> dataConsole;       // the console its component data was given
    CComPtr<IUnknown> componentConsole;  // the console its component was given
};

// A sheet being put together through IPropertySheetProvider, then shown.
struct SheetRequest {
    std::u16string title;
    bool wizard = false;
    MMC_COOKIE cookie = 0;
    CComPtr<IDataObject> data;
    DWORD options = 0;
    std::vector<HPROPSHEETPAGE> pages;
    LONG_PTR notifyHandle = 0;
    HBITMAP watermark = nullptr;
    HBITMAP header = nullptr;
    Snapin* snapin = nullptr;
};

class ConsoleCore : public std::enable_shared_from_this<ConsoleCore> {
public:
    explicit ConsoleCore(ConsoleOptions options);
    ~ConsoleCore();

    // On the console thread: the main window and the snap-ins, then their end.
    HRESULT Start();
    void Stop();
    HWND Frame() const { return frame_; }
    DWORD Thread() const { return thread_; }

    // Runs `work` on the console thread (at once when already there).
    HRESULT OnConsoleThread(const std::function<HRESULT()>& work);

    // What the console objects do for their snap-in (console thread).
    HRESULT InsertScopeItem(Snapin* snapin, SCOPEDATAITEM* item);
    HRESULT DeleteScopeItem(HSCOPEITEM item, bool deleteThis);
    HRESULT SetScopeItem(const SCOPEDATAITEM* item);
    HRESULT GetScopeItem(SCOPEDATAITEM* item);
    HRESULT GetScopeRelative(HSCOPEITEM item, int relation, HSCOPEITEM* found, MMC_COOKIE* cookie);
    HRESULT InsertResultItem(RESULTDATAITEM* item);
    HRESULT DeleteResultItem(HRESULTITEM item);
    HRESULT FindResultItem(LPARAM lParam, HRESULTITEM* item);
    HRESULT DeleteAllResultItems();
    HRESULT SetResultItem(const RESULTDATAITEM* item);
    HRESULT GetResultItem(RESULTDATAITEM* item);
    HRESULT NextResultItem(RESULTDATAITEM* item);
    HRESULT ModifyResultItemState(int index, HRESULTITEM item, UINT add, UINT remove);
    HRESULT UpdateResultItem(HRESULTITEM item);
    HRESULT InsertColumn(int column, LPCWSTR title, int format, int width);
    HRESULT DeleteColumn(int column);
    HRESULT SetColumnText(int column, LPCWSTR title);
    HRESULT GetColumnText(int column, LPOLESTR* title);
    HRESULT SetColumnWidth(int column, int width);
    HRESULT GetColumnWidth(int column, int* width);
    HRESULT SetImageStrip(bool scope, HBITMAP smallStrip, HBITMAP largeStrip, LONG start);
    HRESULT UpdateAllViews(IDataObject* data, LPARAM arg, LONG_PTR hint);
    HRESULT ShowMessageBox(LPCWSTR text, LPCWSTR title, UINT style, int* result);
    HRESULT SelectScopeItem(HSCOPEITEM item);
    HRESULT ShowSheet(std::unique_ptr<SheetRequest> request, HWND parent, int page);
    HRESULT PropertyChanged(Snapin* snapin, LPARAM param);

    // What a person does (console thread).
    HRESULT Expand(HSCOPEITEM item);
    HRESULT Select(HSCOPEITEM item);
    HRESULT RunTask(size_t index);
    HRESULT SelectResult(int row, bool add);

    HRESULT WithSnapin(const CLSID& clsid, const ConsoleHost::SnapinWork& work);

    // What a reader sees (any thread).
    std::vector<SnapinInfo> Snapins() const;
    ScopeNodeInfo Tree() const;
    HSCOPEITEM Find(const std::vector<std::u16string>& path) const;
    HSCOPEITEM Selected() const;
    ResultViewInfo View() const;
    std::u16string Status() const;
    const ConsoleOptions& Options() const { return options_; }
    // The model as JSON, for the main window's place in the window model.
    void Describe(ui::JsonWriter& out) const;

    // The threads of sheets still open (console thread).
    void CancelSheets();

private:
    ScopeItem* FindScope(HSCOPEITEM item);
    const ScopeItem* FindScope(HSCOPEITEM item) const;
    ResultItem* FindResult(HRESULTITEM item);
    Snapin* SnapinOf(const ScopeItem& item);
    HRESULT DataObjectOf(const ScopeItem& item, DATA_OBJECT_TYPES type, IDataObject** data);
    void LoadSnapins();
    void RefreshTexts();
    void ClearView();
    HRESULT ShowTaskpad(Snapin& snapin, IDataObject* data, const std::u16string& address);
    void Changed();

    ConsoleOptions options_;
    HWND frame_ = nullptr;
    DWORD thread_ = 0;
    CComPtr<IDataObject> isaData_;
    std::vector<std::unique_ptr<Snapin>> snapins_;

    mutable std::recursive_mutex modelLock_;
    std::map<HSCOPEITEM, ScopeItem> scope_;
    HSCOPEITEM root_ = 0;
    HSCOPEITEM isaNode_ = 0;
    HSCOPEITEM nextScope_ = 0x100;
    HSCOPEITEM selected_ = 0;
    ResultView view_;
    Snapin* viewOwner_ = nullptr;
    HRESULTITEM nextResult_ = 0x1000;
    HIMAGELIST scopeImages_ = nullptr;
    HIMAGELIST resultImages_ = nullptr;
    std::u16string status_;

    std::vector<std::pair<ScopedKernelHandle, DWORD>> sheetThreads_;
};

// The console objects a snap-in is given (SnapinConsole.cpp).
HRESULT MakeDataConsole(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin, IUnknown** console);
HRESULT MakeComponentConsole(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin, IUnknown** console);
// ISA Server's node: its data object with the administration objects.
HRESULT MakeIsaNodeData(const ConsoleOptions& options, IDataObject** data);
// The clipboard formats of the console.
UINT DisplayNameFormat();
UINT NodeTypeFormat();
UINT NodeTypeTextFormat();
UINT SnapinClassFormat();

// Notify handles: one per sheet that asked for one, until it is freed.
LONG_PTR NewNotifyHandle(const std::shared_ptr<ConsoleCore>& core, Snapin* snapin);
void FreeNotifyHandle(LONG_PTR handle);

}  // namespace platform::mmc
