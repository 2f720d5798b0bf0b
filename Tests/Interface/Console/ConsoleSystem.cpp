/*
 * Gives each console test a machine root with the service and the snap-in, opens consoles in the
 * test process and checks afterwards that nothing was left behind. SetUp installs, registers and
 * enters COM in that order; TearDown stops the service, unloads idle libraries, counts what still
 * lives and leaves COM last. A test must have let go of its consoles by then, or the counts are
 * not zero. The free functions build the product's scope path and walk a node tree by names.
 */
#include "ConsoleSystem.h"

#include <signal.h>

#include "Platform/Base/Strings.h"
#include "Platform/Com/GlobalInterfaceTable.h"
#include "Platform/Com/GlobalMemory.h"
#include "Platform/Fwx/FirewallSettings.h"
#include "ServiceTestSupport.h"

namespace consoletest {
namespace {

const std::u16string kService = u"ubrasvc";

std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

std::u16string ComputerName()
{
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    // On success size holds the length without the closing null, which is what the string takes.
    return GetComputerNameW(name, &size) ? std::u16string(name, size) : std::u16string();
}

std::vector<std::u16string> ProductPath()
{
    return {u"Microsoft ISA Server (" + ComputerName() + u")", u"Антивирус Vornel"};
}

std::vector<std::u16string> ChildNames(const platform::mmc::ScopeNodeInfo& node)
{
    std::vector<std::u16string> names;
    for (const auto& child : node.children) names.push_back(child.name);
    return names;
}

// Goes down one name per level; an empty path gives the root itself. The result points into the
// given tree and is good only as long as that tree.
const platform::mmc::ScopeNodeInfo* NodeAt(const platform::mmc::ScopeNodeInfo& root,
                                           const std::vector<std::u16string>& path)
{
    const platform::mmc::ScopeNodeInfo* node = &root;
    for (const std::u16string& name : path) {
        const platform::mmc::ScopeNodeInfo* next = nullptr;
        for (const auto& child : node->children)
            if (child.name == name) next = &child;
        if (!next) return nullptr;
        node = next;
    }
    return node;
}

::testing::AssertionResult Regsvr(const std::string& library, bool unregister)
{
    std::string output;
    const std::string command = Quote(testsupport::ProgramPath("platform")) + " regsvr " + (unregister ? "/u " : "") +
                                Quote(testsupport::LibraryPath(library));
    if (testsupport::RunCommand(command, &output, true) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << ":\n" << output;
}

void ConsoleSystem::SetUp()
{
    ASSERT_TRUE(install_.Install());
    ASSERT_TRUE(Regsvr("libubraconsole.so"));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

void ConsoleSystem::TearDown()
{
    StopService();
    CoFreeUnusedLibraries();
    // Every object of the snap-in and of the console host is gone, with the
    // connections' entries in the global interface table, the blocks of the
    // data objects' answers and the task memory of the texts.
    EXPECT_EQ(platform::LiveComObjectCount(), 0);
    EXPECT_EQ(platform::GlobalInterfaceCount(), 0u);
    EXPECT_EQ(platform::LiveGlobalBlockCount(), 0u);
    EXPECT_EQ(platform::LiveTaskMemBlocks(), 0);
    CoUninitialize();
}

std::unique_ptr<platform::mmc::ConsoleHost> ConsoleSystem::StartConsole(const platform::mmc::ConsoleOptions& options)
{
    std::string error;
    auto console = platform::mmc::ConsoleHost::Start(options, &error);
    EXPECT_TRUE(console) << error;
    return console;
}

std::unique_ptr<platform::mmc::ConsoleHost> ConsoleSystem::OpenProduct()
{
    auto console = StartConsole();
    // StartConsole has already recorded the failure; the null goes on to the caller, who must test
    // for it.
    if (!console) return console;
    const platform::ui::DriverResult opened = console->Open(ProductPath());
    EXPECT_TRUE(opened) << opened.error;
    return console;
}

void ConsoleSystem::SetFirewallFilters(const std::u16string& filters)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, fwx::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the closing null: two characters give (2 + 1) * 2 = 6.
    const LONG written =
        filters.empty()
            ? RegDeleteValueW(key, u"Filters")
            : RegSetValueExW(key, u"Filters", 0, REG_SZ, reinterpret_cast<const BYTE*>(filters.c_str()),
                             static_cast<DWORD>((filters.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    // Removing a value that was not there is accepted, so an empty list can be set twice.
    ASSERT_TRUE(written == ERROR_SUCCESS || (filters.empty() && written == ERROR_FILE_NOT_FOUND));
}

bool ConsoleSystem::ServiceRunning() const
{
    return servicetest::Query(kService).dwCurrentState == SERVICE_RUNNING;
}

void ConsoleSystem::StopService()
{
    const SERVICE_STATUS_PROCESS status = servicetest::Query(kService);
    // Id 0 stands for no process; passed to kill it would signal the test's own process group.
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return;
    std::string ignored;
    testsupport::RunCommand(Quote(testsupport::ProgramPath("platform")) + " sc stop ubrasvc", &ignored, true);
    if (!servicetest::WaitForState(kService, SERVICE_STOPPED, 30000) ||
        !servicetest::WaitForProcessExit(status.dwProcessId, 10000))
        kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
}

}  // namespace consoletest
