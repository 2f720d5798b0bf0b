// The console's groups and policies as a person uses them: consoles of the
// console host in the test's process with the snap-in, against the real
// service in a fresh machine root; the test reads and prepares the
// configuration through the service's configuration server.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ConsoleSystem.h"
#include "Interfaces/Settings.h"
#include "Interfaces/Watchdog.h"
#include "Platform/Ui/PropertySheets.h"

namespace consoletest {

constexpr LONG Ip(int a, int b, int c, int d) { return static_cast<LONG>((a << 24) | (b << 16) | (c << 8) | d); }
using IpFields = std::array<std::optional<int>, 4>;

// A driver's answer as a test's assertion.
::testing::AssertionResult Done(const platform::ui::DriverResult& result);

class GroupsPoliciesConsole : public ConsoleSystem {
protected:
    void SetUp() override;
    void TearDown() override;

    // A console showing the groups ("Группы") or the policies ("Политики").
    std::unique_ptr<platform::mmc::ConsoleHost> OpenNode(const std::u16string& name);
    // The rows of the result list: name and one-line description.
    static std::vector<std::vector<std::u16string>> ResultRows(platform::mmc::ConsoleHost& console);
    // Selects the row showing `name` and runs the task `task`.
    static ::testing::AssertionResult RunTaskOn(platform::mmc::ConsoleHost& console, const std::u16string& name,
                                                const std::u16string& task);

    // What is stored, read through the service.
    CComPtr<IGroups> StoredGroups();
    CComPtr<IPolicies> StoredPolicies();
    // The whole subset of groups and policies as text, to compare before and after.
    std::string Snapshot();
    // A group's members' names, a policy's lists (`http` or FTP).
    std::vector<std::u16string> Members(const std::u16string& group);
    std::vector<std::u16string> PolicyGroups(const std::u16string& policy);
    std::vector<std::u16string> Servers(const std::u16string& policy, bool http);
    std::vector<std::u16string> Types(const std::u16string& policy, bool http);
    GUID GroupId(const std::u16string& name);
    GUID PolicyId(const std::u16string& name);
    std::u16string GroupDescription(const std::u16string& name);

    // Prepared through the service's configuration server, committed.
    GUID AddClient(ClientTypeT type, const std::u16string& name, LONG first = 0, LONG second = 0);
    GUID AddGroup(const std::u16string& name, const std::u16string& description, const std::vector<GUID>& members);
    GUID AddPolicy(const std::u16string& name, const std::vector<GUID>& groups,
                   const std::vector<std::pair<std::u16string, LONG>>& addressServers,
                   const std::vector<std::pair<std::u16string, LONG>>& types);

    // Driving the snap-in's windows.
    platform::ui::Driver& Ui(platform::mmc::ConsoleHost& console) { return console.Ui(); }
    // The dialog with this caption, shown over the sheet.
    HWND Dialog(platform::mmc::ConsoleHost& console, const std::u16string& caption);
    // Presses a button of a dialog and waits for the message box that
    // follows; its text (empty when none came).
    std::u16string MessageAfter(platform::mmc::ConsoleHost& console, HWND dialog, int button);
    // The client dialog filled in and confirmed with OK: `choice` is the
    // radio button (0 leaves it), then the fields of each address control.
    ::testing::AssertionResult FillClient(platform::mmc::ConsoleHost& console, HWND dialog, const std::u16string& name,
                                          int choice, const std::vector<std::pair<int, IpFields>>& addresses);

private:
    template <class I>
    CComPtr<I> Stored(RequestTypeT type);

    CComPtr<IWatchdog> watchdog_;
    CComPtr<ICfgMgr> cfg_;
};

}  // namespace consoletest
