/*
 * Serves the main node's three faces in the console: its two scope children, its taskpad and its
 * property sheet. The taskpad's view address names the page, EnumTasks supplies the tasks with
 * their numbers, and TaskNotify acts on the number of the task clicked. The order in which
 * LoadChildren adds the children and the task numbers have to agree, because TaskNotify picks
 * children by position.
 */
#include "MainNode.h"

#include "ConsoleResources.h"
#include "GroupsNode.h"
#include "PoliciesNode.h"
#include "ServerConnection.h"
#include "SettingsPages.h"
#include "SharedRoutines.h"
#include "ModuleResources.h"

namespace ubraconsole {
namespace {

std::u16string ResAddress(const std::u16string& resource) { return u"res://" + ModulePath() + u"/" + resource; }

}  // namespace

LPOLESTR makeResUrl(const std::u16string& resource) { return CopyToTaskMemory(ResAddress(resource)); }

// With isaPage "taskpad.htm", consolePage "default.htm" and anchor "main", the result ends in
// "/taskpad.htm#main" when MSFPCUI.DLL is loaded and in "/default.htm#main" otherwise.
// GetModuleHandleW only looks the module up and does not load it.
std::u16string TaskpadAddress(const std::u16string& isaPage, const std::u16string& consolePage,
                              const std::u16string& anchor)
{
    WCHAR path[4096] = {};
    if (const HMODULE ui = GetModuleHandleW(u"MSFPCUI.DLL")) {
        GetModuleFileNameW(ui, path, 4096);
        return u"res://" + std::u16string(path) + u"/" + isaPage + u"#" + anchor;
    }
    // A null module means the program the process was started from.
    GetModuleFileNameW(nullptr, path, 4096);
    return u"res://" + std::u16string(path) + u"/" + consolePage + u"#" + anchor;
}

MainNode::MainNode(ComponentData* owner, ServerConnection* connection) : SnapinNode(owner, connection, NodeClass::Main)
{
}

HRESULT MainNode::LoadChildren()
{
    // Groups must stay first and policies second: tasks 1 and 2 select children_[0] and
    // children_[1].
    AddChild(NodePtr<SnapinNode>::Adopt(new GroupsNode(owner_, connection_)).get());
    AddChild(NodePtr<SnapinNode>::Adopt(new PoliciesNode(owner_, connection_)).get());
    childrenBuilt_ = true;
    return S_OK;
}

HRESULT MainNode::GetResultViewType(Component*, LPOLESTR* view, LONG* options)
{
    if (!view || !options) return E_POINTER;
    *view = CopyToTaskMemory(TaskpadAddress(u"taskpad.htm", u"default.htm", u"main"));
    *options = MMC_VIEW_OPTIONS_NONE;
    // A null copy is reported as lack of memory; otherwise the string is task memory that passes
    // to the caller.
    return *view ? S_OK : E_OUTOFMEMORY;
}

HRESULT MainNode::EnumTasks(std::vector<TaskRecord>* tasks, LPCWSTR)
{
    if (!tasks) return E_POINTER;
    *tasks = {
        {ResAddress(u"props.gif"), LoadText(IDS_TASK_PROPERTIES), LoadText(IDS_TASK_PROPERTIES_HELP), 0},
        {ResAddress(u"groups.gif"), LoadText(IDS_TASK_GROUPS), LoadText(IDS_TASK_GROUPS_HELP), 1},
        {ResAddress(u"policies.gif"), LoadText(IDS_TASK_POLICIES), LoadText(IDS_TASK_POLICIES_HELP), 2},
    };
    return S_OK;
}

HRESULT MainNode::TaskNotify(Component* component, LONG_PTR task, VARIANT*)
{
    switch (task) {
    case 0: ShowPropertySheet(component, std::u16string(), true); break;
    case 1:
        // The size is tested because the children may not have been loaded when the task is
        // clicked; the click then does nothing.
        if (children_.size() > 0) children_[0]->SelectInScope();
        break;
    case 2:
        if (children_.size() > 1) children_[1]->SelectInScope();
        break;
    default: break;
    }
    return S_OK;
}

HRESULT MainNode::QueryPagesFor(DATA_OBJECT_TYPES type)
{
    return type == CCT_SCOPE || type == CCT_RESULT ? S_OK : S_FALSE;
}

HRESULT MainNode::CreatePropertyPages(LPPROPERTYSHEETCALLBACK callback, LONG_PTR, IUnknown*, DATA_OBJECT_TYPES type)
{
    if (type != CCT_SCOPE && type != CCT_RESULT) return E_UNEXPECTED;
    if (!callback) return E_POINTER;
    // The order of the product's sheet; the FTP page only where ISA has the FTP filter.
    std::vector<UINT> pages{IDD_GENERAL_PAGE, IDD_HTTP_PAGE};
    // Without a connection, or before the filter has been noted on it, the sheet has four pages
    // instead of five.
    if (connection_ && connection_->HasFtpFilter()) pages.push_back(IDD_FTP_PAGE);
    pages.push_back(IDD_ANTIVIRUS_PAGE);
    pages.push_back(IDD_UPDATE_PAGE);
    for (const UINT id : pages) {
        const HPROPSHEETPAGE page = MakeSettingsPage(id, this);
        if (!page) return E_OUTOFMEMORY;
        const HRESULT hr = callback->AddPage(page);
        if (FAILED(hr)) {
            // A page that AddPage refused is still ours to destroy; those added before it belong
            // to the sheet.
            DestroyPropertySheetPage(page);
            return hr;
        }
    }
    return S_OK;
}

}  // namespace ubraconsole
