// Calls between processes end to end: a fresh machine root in which nothing
// runs, the system registered as an installation registers it, and the
// tests' own client started as a separate process. Its activation of the
// Watchdog starts ubrasvc as a service; it scans through the service's
// scanner with its own object store and sink, changes a setting that a second
// process reads, and sees what becomes of its proxies when the service or the
// watchdog stops.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "ChildProcess.h"
#include "Interfaces/Scanner.h"
#include "ServiceTestSupport.h"
#include "SharedSetting.h"
#include "StepLines.h"
#include "SystemInstall.h"
#include "TestDatabases.h"

using namespace endtoend;
using namespace servicetest;

namespace {

const std::u16string kService = u"ubrasvc";
const std::string kOk = "00000000";
const std::string kDisconnected = "80010108";       // RPC_E_DISCONNECTED
const std::string kServerUnavailable = "800706BA";  // RPC_S_SERVER_UNAVAILABLE as an HRESULT
const std::string kNotReady = "C10B0003";           // WDOG_E_NOTREADY

// Starting the service, the scanner's start-up and the scans of one scenario.
constexpr int kScenarioMs = 90000;
// A call to a server that is gone or disconnected answers at once; this
// bound only tells such an answer from a call that waited for something.
constexpr long long kPromptMs = 2000;

std::string Canonical(const std::string& path)
{
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    return error ? "<" + path + " does not resolve>" : canonical.string();
}

class EndToEndTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_.Install());
        // Nothing runs in the new machine: the service was never started.
        ASSERT_EQ(Query(kService).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    }

    // Whatever failed, nothing of the test is left running.
    void TearDown() override
    {
        const SERVICE_STATUS_PROCESS status = Query(kService);
        if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return;
        Sc("stop ubrasvc");
        if (!WaitForState(kService, SERVICE_STOPPED, 30000) || !WaitForProcessExit(status.dwProcessId, 10000))
            kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }

    int Sc(const std::string& arguments)
    {
        std::string ignored;
        return testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc " + arguments, &ignored, true);
    }

    // The service runs in a process of its own, started by the client's activation.
    DWORD RunningServicePid(const ChildProcess& client)
    {
        const SERVICE_STATUS_PROCESS status = Query(kService);
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_NE(status.dwProcessId, 0u);
        EXPECT_NE(status.dwProcessId, static_cast<DWORD>(client.Pid()));
        return status.dwProcessId;
    }

    // The stop control ends the service cleanly: stopped, exit code 0, the
    // process gone.
    void StopServiceCleanly(DWORD pid)
    {
        ASSERT_EQ(Sc("stop ubrasvc"), 0);
        ASSERT_TRUE(WaitForState(kService, SERVICE_STOPPED, 30000));
        ASSERT_TRUE(WaitForProcessExit(pid));
        EXPECT_EQ(Query(kService).dwWin32ExitCode, 0u);
    }

    // No call between the processes was refused or damaged.
    void ExpectNoTransportRecords()
    {
        for (const auto& record : Events("DCOM")) ADD_FAILURE() << "DCOM record " << record.eventId;
    }

    // The service's records of a scan refused because the object's file lay
    // outside the object-store folder.
    size_t RefusalRecords()
    {
        size_t count = 0;
        for (const auto& record : Events("UBRA")) {
            const bool refused = record.eventId == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) &&
                                 !record.strings.empty() &&
                                 platform::Narrow(record.strings[0]).find("outside the object-store folder") !=
                                     std::string::npos;
            if (refused) ++count;
        }
        return count;
    }

    SystemInstall install_{root_};
};

// Each step of the client's start that must succeed.
void ExpectConnected(const StepLines& steps, const std::string& output)
{
    for (const char* step : {"watchdog", "cfgmgr", "scannermgr", "ready", "register"})
        EXPECT_EQ(steps(step, "hr"), kOk) << step << "\n" << output;
}

TEST_F(EndToEndTest, ClientScansThroughTheServiceAndItsSettingReachesAnotherProcess)
{
    const std::string infected = install_.WriteSample("eicar.com", enginetest::EicarText());
    const std::string cleanText = "nothing but plain text\n";
    const std::string clean = install_.WriteSample("clean.txt", cleanText);
    const std::string outside = root_ / "outside-store";

    ChildProcess client;
    ASSERT_TRUE(client.Start(TestProgram("e2e_client"), {"scan", infected, clean, outside}));
    ASSERT_TRUE(client.Finish(kScenarioMs)) << "the client did not end:\n" << client.Output();
    const std::string& output = client.Output();
    const StepLines steps(output);
    EXPECT_EQ(client.ExitCode(), 0) << output;
    ExpectConnected(steps, output);
    const DWORD servicePid = RunningServicePid(client);

    // The client's store and the service's scanner read the store folder from
    // the same configuration: the objects lie inside the folder that the
    // service's configuration server names.
    EXPECT_EQ(steps("storefolder", "hr"), kOk) << output;
    EXPECT_EQ(steps("storefolder", "folder"), "c:\\ubra\\store");
    const std::string storeFolder = Canonical(install_.StoreFolder());
    EXPECT_EQ(Canonical(steps("storefolder", "native")), storeFolder);
    EXPECT_EQ(steps("store", "hr"), kOk) << output;
    for (const auto& [name, size] : {std::pair<std::string, size_t>{"infected", enginetest::EicarText().size()},
                                     std::pair<std::string, size_t>{"clean", cleanText.size()}}) {
        EXPECT_EQ(steps("object-" + name, "hr"), kOk) << output;
        EXPECT_EQ(steps.Number("object-" + name, "len"), static_cast<long long>(size)) << name;
        EXPECT_EQ(Canonical(std::filesystem::path(steps("object-" + name, "path")).parent_path().string()),
                  storeFolder);
        EXPECT_EQ(steps("scan-" + name, "hr"), kOk) << output;
        EXPECT_EQ(steps("verdict-" + name, "arrived"), "1") << output;
        EXPECT_EQ(steps("verdict-" + name, "object"), "same") << output;
        EXPECT_EQ(steps("delete-" + name, "hr"), kOk) << output;
    }
    // The verdicts came to the client's own sink, with the virus's name.
    EXPECT_EQ(steps.Number("verdict-infected", "result"), static_cast<long long>(sresultInfected)) << output;
    EXPECT_EQ(steps("verdict-infected", "virus").rfind("Test.EICAR", 0), 0u) << output;
    EXPECT_EQ(steps.Number("verdict-clean", "result"), static_cast<long long>(sresultClean)) << output;
    EXPECT_EQ(steps("verdict-clean", "virus"), "");

    // A store of the client's in another folder: the scanner does not open
    // its file and answers a scan error, however infected the object is.
    EXPECT_EQ(steps("store-outside", "hr"), kOk) << output;
    EXPECT_EQ(steps("scan-outside", "hr"), kOk) << output;
    EXPECT_EQ(steps("verdict-outside", "arrived"), "1") << output;
    EXPECT_EQ(steps.Number("verdict-outside", "result"), static_cast<long long>(sresultScanError)) << output;
    EXPECT_EQ(steps("verdict-outside", "virus"), "");
    EXPECT_EQ(RefusalRecords(), 1u);

    EXPECT_EQ(steps.Number("sinkcalls", "count"), 3) << output;
    EXPECT_EQ(steps("setting", "hr"), kOk) << output;
    EXPECT_EQ(steps("unregister", "hr"), kOk) << output;
    EXPECT_EQ(steps("done", "proxies"), "0") << output;

    // A second process reads the setting through the same running service.
    ChildProcess reader;
    ASSERT_TRUE(reader.Start(TestProgram("e2e_setting_reader"), {}));
    ASSERT_TRUE(reader.Finish(30000)) << "the reader did not end:\n" << reader.Output();
    const StepLines read(reader.Output());
    EXPECT_EQ(reader.ExitCode(), 0) << reader.Output();
    EXPECT_EQ(read("reader", "hr"), kOk) << reader.Output();
    EXPECT_EQ(read.Number("reader", "trickle"), kChangedTrickleDelay);
    EXPECT_EQ(read("reader", "page"), kChangedInfectedPageUtf8);
    EXPECT_EQ(Query(kService).dwProcessId, servicePid);

    StopServiceCleanly(servicePid);
    ExpectNoTransportRecords();
    // The client left no object behind in the store.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(install_.StoreFolder(), error)) << error.message();
}

TEST_F(EndToEndTest, StoppingTheServiceCutsOffAClientThatHoldsProxiesWithoutHangingIt)
{
    ChildProcess client;
    ASSERT_TRUE(client.Start(TestProgram("e2e_client"), {"hold"}));
    ASSERT_TRUE(client.WaitForLine("e2e holding", kScenarioMs)) << client.Output();
    ExpectConnected(StepLines(client.Output()), client.Output());
    const DWORD servicePid = RunningServicePid(client);
    // The service holds the client's sink.
    EXPECT_GE(StepLines(client.Output()).Number("holding", "exported"), 1) << client.Output();

    StopServiceCleanly(servicePid);
    ASSERT_TRUE(client.WriteLine("go"));
    ASSERT_TRUE(client.Finish(30000)) << "the client hung:\n" << client.Output();
    const std::string& output = client.Output();
    const StepLines steps(output);
    EXPECT_EQ(client.ExitCode(), 0) << output;

    // Every proxy it holds answers that the server is gone, at once: the
    // watchdog, the configuration server and a subset object from it, the
    // scanner manager and the service's object store.
    for (const char* step :
         {"after-watchdog", "after-cfgmgr", "after-subset", "after-scanner", "after-register", "after-store"}) {
        EXPECT_EQ(steps(step, "hr"), kServerUnavailable) << step << "\n" << output;
        EXPECT_LT(steps.Number(step, "ms"), kPromptMs) << step;
    }
    // The lost connection released the sink that the service held, and the
    // client ended with no proxy left.
    EXPECT_EQ(steps.Number("exports", "left"), 0) << output;
    EXPECT_EQ(steps("done", "proxies"), "0") << output;
    ExpectNoTransportRecords();
}

TEST_F(EndToEndTest, StopOfTheWatchdogDisconnectsItsClientsAndLaterRequestsAnswerNotReady)
{
    ChildProcess client;
    ASSERT_TRUE(client.Start(TestProgram("e2e_client"), {"stop"}));
    ASSERT_TRUE(client.Finish(kScenarioMs)) << "the client did not end:\n" << client.Output();
    const std::string& output = client.Output();
    const StepLines steps(output);
    EXPECT_EQ(client.ExitCode(), 0) << output;
    ExpectConnected(steps, output);

    EXPECT_EQ(steps("stop", "hr"), kOk) << output;
    EXPECT_LT(steps.Number("stop", "ms"), 10000);
    // The teardown cut the client off from what it held, while the service
    // goes on running.
    for (const char* step : {"held-watchdog", "held-cfgmgr", "held-scanner"}) {
        EXPECT_EQ(steps(step, "hr"), kDisconnected) << step << "\n" << output;
        EXPECT_LT(steps.Number(step, "ms"), kPromptMs) << step;
    }
    // A new client still reaches the watchdog, which answers every request
    // at once that it is not ready, and takes a second stop.
    EXPECT_EQ(steps("watchdog-again", "hr"), kOk) << output;
    for (const char* step : {"again-cfgmgr", "again-scannermgr", "again-store"}) {
        EXPECT_EQ(steps(step, "hr"), kNotReady) << step << "\n" << output;
        EXPECT_LT(steps.Number(step, "ms"), kPromptMs) << step;
    }
    EXPECT_EQ(steps("again-stop", "hr"), kOk) << output;
    EXPECT_EQ(steps("done", "proxies"), "0") << output;

    const DWORD servicePid = RunningServicePid(client);
    StopServiceCleanly(servicePid);
    ExpectNoTransportRecords();
}

}  // namespace
