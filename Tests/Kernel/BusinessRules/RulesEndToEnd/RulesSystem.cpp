#include "RulesSystem.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "Common/Codes/ResultCodes.h"
#include "HttpResponses.h"
#include "ServiceTestSupport.h"
#include "WaitUntil.h"

namespace rulestest {

namespace {

const std::u16string kService = u"ubrasvc";
// The service's start, the scanner's start-up and the scans of one exchange.
constexpr int kExchangeMs = 90000;

std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void RulesSystem::SetUp()
{
    ASSERT_TRUE(install_.Install());
    // The module's log ("ubrabr", relative) lands in the root, as in a service.
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    com_ = true;
}

void RulesSystem::TearDown()
{
    StopService();
    if (com_) {
        CoFreeUnusedLibraries();
        // Every object of the rules in this process is gone.
        EXPECT_EQ(platform::LiveComObjectCount(), 0);
        CoUninitialize();
    }
}

void RulesSystem::UseScriptedEngine(const std::string& script)
{
    std::string output;
    ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " regsvr " +
                                          Quote(testsupport::LibraryPath("libScriptedScanEngine.so")),
                                      &output, true),
              0)
        << output;
    testsupport::WriteFile(install_.BasesFolder() + "/script.txt", script);
}

CComPtr<ICfgMgr> RulesSystem::Settings()
{
    CComPtr<ICfgMgr> cfg;
    EXPECT_EQ(cfg.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return cfg;
}

void RulesSystem::WaitServiceReady()
{
    if (ready_) return;
    // The first activation of the watchdog starts the service. The scanner
    // manager has no event to wait on from outside: until its own start-up
    // ends it answers not ready, and a rules object made before gets no
    // scanner (its connection would be relayed unscanned). Asked again at
    // short intervals, within the bound.
    CComPtr<IWatchdog> watchdog;
    ASSERT_EQ(watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CComPtr<IScannerMgr> scanner;
    ASSERT_EQ(watchdog->requestScannerMgr(&scanner), S_OK);
    HRESULT hr = SCAN_E_NOTREADY;
    testsupport::WaitUntil([&] { return (hr = scanner->isReady()) != SCAN_E_NOTREADY; }, std::chrono::seconds(60));
    ASSERT_EQ(hr, S_OK);
    ready_ = true;
}

std::unique_ptr<FilterHarness> RulesSystem::Connection(const std::u16string& server)
{
    WaitServiceReady();
    auto harness = std::make_unique<FilterHarness>();
    CComPtr<IRulvaneEx> rules;
    EXPECT_EQ(rules.CoCreateInstance(CLSID_RulvaneEx, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    if (!rules) return harness;
    harness->Attach(rules);
    EXPECT_EQ(harness->Init(u"10.0.0.1", server), S_OK);
    return harness;
}

void RulesSystem::Exchange(FilterHarness& connection, const std::string& request, const std::string& response,
                           size_t responses, size_t block)
{
    ASSERT_EQ(connection.FromClient(request), S_OK);
    ASSERT_EQ(connection.FromServer(response, false, block), S_OK);
    const bool done = connection.PumpUntil(
        [&] {
            const auto received = ReadResponses(connection.toClient);
            return Ended(connection.clientEnd) ||
                   (received.size() >= responses && received[responses - 1].complete);
        },
        kExchangeMs);
    ASSERT_TRUE(done) << connection.toClient.size() << " bytes reached the client";
}

std::map<int, unsigned long long> RulesSystem::Counters()
{
    std::string output;
    EXPECT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " perf", &output, true), 0) << output;
    std::map<int, unsigned long long> values;
    std::istringstream lines(output);
    std::string line;
    // "  NAME<TAB>INDEX<TAB>VALUE", one counter a row, the row r at the index
    // 1848 + 2r. Rows 1-10 show slots 1-10 (the scanner's); slot 11 (the
    // history's) has no row, so rows 11-19 show slots 12-20.
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) != 0) continue;
        const size_t last = line.rfind('\t');
        const size_t first = line.rfind('\t', last - 1);
        if (first == std::string::npos || last == std::string::npos) continue;
        const int index = std::atoi(line.substr(first + 1, last - first - 1).c_str());
        const int row = (index - 1848) / 2;
        values[row <= 10 ? row : row + 1] = std::stoull(line.substr(last + 1));
    }
    return values;
}

size_t RulesSystem::StoreObjects()
{
    namespace fs = std::filesystem;
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(install_.StoreFolder(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) ++count;
    return count;
}

bool RulesSystem::ServiceRunning() { return servicetest::Query(kService).dwCurrentState == SERVICE_RUNNING; }

void RulesSystem::StopService()
{
    const SERVICE_STATUS_PROCESS status = servicetest::Query(kService);
    ready_ = false;
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return;
    std::string ignored;
    testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc stop ubrasvc", &ignored, true);
    if (!servicetest::WaitForState(kService, SERVICE_STOPPED, 30000) ||
        !servicetest::WaitForProcessExit(status.dwProcessId, 10000))
        kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
}

}  // namespace rulestest
