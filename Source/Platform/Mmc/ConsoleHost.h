// The console host: the management console and ISA Server's console node, as
// far as the snap-ins that extend that node need them.
//
// A console runs on a thread of its own (the console thread), with a main
// window of the window model that shows the scope tree ("Console Root", then
// ISA's node) and the result view of the selected node. At start it loads, in
// process, every snap-in registered as a namespace extension of ISA's node
// type (HKLM\Software\Microsoft\MMC\NodeTypes\{...}\Extensions\NameSpace, each
// with its key under ...\MMC\Snapins), initialises its component data with a
// console of its own and makes one component for the one view. Property
// sheets and wizards run on threads of their own.
//
// The methods below are what a person or a test does in the console; each is
// carried out on the console thread, then waits until the window model has
// settled, and answers with what happened.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/Handles.h"
#include "Platform/Mmc/Mmc.h"
#include "Platform/Ui/Driver.h"

namespace platform::mmc {

struct ConsoleOptions {
    // The managed server that ISA's node stands for; empty: this computer.
    std::u16string server;
    // The kind of ISA's node (its array's type): 1 a server's array, 2 an
    // enterprise (no server of its own).
    LONG nodeKind = 1;
};

struct SnapinInfo {
    CLSID clsid{};
    std::u16string name;         // the snap-in key's NameString
    std::u16string description;  // from its About object
    std::u16string provider;
    std::u16string version;
    HRESULT loaded = S_OK;       // the result of loading and initialising it
};

struct ScopeNodeInfo {
    HSCOPEITEM id = 0;
    LPARAM cookie = 0;  // what the node's snap-in gave as its lParam
    std::u16string name;
    int image = 0;
    bool expanded = false;
    bool selected = false;
    bool fromSnapin = false;
    std::vector<ScopeNodeInfo> children;
};

struct TaskInfo {
    std::u16string text;
    std::u16string help;
    std::u16string picture;  // the res:// address of its picture
    LONG_PTR command = 0;
};

struct ResultViewInfo {
    // "none", "list" (the standard result list), "taskpad" or "listpad".
    std::string kind = "none";
    std::u16string address;  // the view's res:// address
    std::u16string group;    // the taskpad's group (the address's anchor)
    std::u16string title;
    std::u16string text;
    std::vector<TaskInfo> tasks;
    std::vector<std::u16string> columns;
    std::vector<std::vector<std::u16string>> rows;
    std::vector<int> selectedRows;
};

class ConsoleCore;

class ConsoleHost {
public:
    // Starts a console; null (with the reason) when it could not start.
    static std::unique_ptr<ConsoleHost> Start(const ConsoleOptions& options, std::string* error);
    // Cancels open sheets, destroys the snap-ins' components and component
    // data, releases them and ends the console thread.
    ~ConsoleHost();
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    std::vector<SnapinInfo> Snapins() const;
    HWND MainWindow() const;
    // The console's status line (a server it cannot reach from here, ...).
    std::u16string Status() const;

    ScopeNodeInfo Tree() const;
    // The node at `path` (names from the root's children down); 0 when none.
    HSCOPEITEM Find(const std::vector<std::u16string>& path) const;
    HSCOPEITEM Selected() const;
    ResultViewInfo View() const;

    ui::DriverResult Expand(HSCOPEITEM node);
    ui::DriverResult Select(HSCOPEITEM node);
    // Expands each node of the path in turn and selects the last.
    ui::DriverResult Open(const std::vector<std::u16string>& path);
    ui::DriverResult RunTask(size_t index);
    ui::DriverResult RunTask(std::u16string_view text);
    // A click on a result row (with Ctrl: `add`).
    ui::DriverResult SelectResult(int row, bool add = false);

    // What the console asks of a snap-in directly (its data objects, its
    // notifications), for the checks of a test: `work` runs on the console
    // thread with the snap-in's component data and component and with ISA's
    // node's data object; its result is the answer.
    using SnapinWork = std::function<HRESULT(IComponentData* data, IComponent* component, IDataObject* isaNode)>;
    ui::DriverResult WithSnapin(const CLSID& snapin, SnapinWork work);

    // The window model's driver, for what the snap-in shows (sheets, boxes).
    ui::Driver& Ui() { return driver_; }

private:
    ConsoleHost() = default;
    ui::DriverResult Perform(const char* what, std::function<HRESULT(ConsoleCore&)> work);

    std::shared_ptr<ConsoleCore> core_;
    ScopedKernelHandle thread_;
    ui::Driver driver_;
};

}  // namespace platform::mmc
