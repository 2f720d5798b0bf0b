// Database updates through the real service: a machine root with the system
// installed and nothing running, a site signed with the test's own key
// (set as the service's key) served by Python's http.server, and the
// tests' client as a separate process. A scheduled run updates the
// databases, the scanner reloads, and a signature that only the new
// databases hold is found through the service; a reload that fails puts the
// old databases back and scanning goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "ChildProcess.h"
#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Scanner.h"
#include "ServiceTestSupport.h"
#include "StepLines.h"
#include "SystemInstall.h"
#include "TestDatabases.h"
#include "UpdateSite.h"

using namespace endtoend;
using namespace servicetest;
using namespace updatertest;

namespace {

const std::u16string kService = u"ubrasvc";
const std::string kOk = "00000000";
constexpr int kClientMs = 90000;

std::string NewPattern() { return std::string("ubra-new-") + "pattern-0077"; }

std::string Date(int day, int hour)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%06d%02d%02d", day, 3, 2024, hour, 0);
    return text;
}

class UpdateEndToEndTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_.Install());
        ASSERT_TRUE(key_.Install());
        // The site: the installed databases and one more signature.
        site_.Set({"eicar.ndb.avc", testsupport::ReadFile(install_.BasesFolder() + "/eicar.ndb.avc")});
        site_.Set({"own.ndb.avc", testsupport::ReadFile(install_.BasesFolder() + "/own.ndb.avc")});
        WriteSettingsFile(install_.BasesFolder(), {});
        ASSERT_TRUE(peer_.Start({"http", site_.folder(), root_ / "requests.log"}));
        newSample_ = install_.WriteSample("new.txt", "some text with " + NewPattern() + " inside\n");
        eicar_ = install_.WriteSample("eicar.com", enginetest::EicarText());
    }
    void TearDown() override
    {
        const SERVICE_STATUS_PROCESS status = Query(kService);
        if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return;
        std::string ignored;
        testsupport::RunCommand(testsupport::ProgramPath("platform") + " sc stop ubrasvc", &ignored, true);
        if (!WaitForState(kService, SERVICE_STOPPED, 30000) || !WaitForProcessExit(status.dwProcessId, 10000))
            kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }

    StepLines Client(const std::vector<std::string>& arguments)
    {
        ChildProcess client;
        EXPECT_TRUE(client.Start(TestProgram("e2e_update_client"), arguments));
        EXPECT_TRUE(client.Finish(kClientMs)) << client.Output();
        EXPECT_EQ(client.ExitCode(), 0) << client.Output();
        output_ = client.Output();
        return StepLines(output_);
    }
    // Waits (bounded) until the service has written a record with `code`.
    bool WaitForRecord(HRESULT code, int timeoutMs)
    {
        const std::string folder = root_ / "eventlog";
        std::filesystem::create_directories(folder);
        const int watch = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool found = false;
        while (!found) {
            for (const auto& record : Events("UBRA")) found = found || record.eventId == static_cast<DWORD>(code);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (found || left.count() <= 0) break;
            pollfd wait{watch, POLLIN, 0};
            if (poll(&wait, 1, static_cast<int>(left.count())) == 1) {
                char buffer[4096];
                [[maybe_unused]] const ssize_t drained = read(watch, buffer, sizeof buffer);
            }
        }
        close(watch);
        return found;
    }
    size_t Records(HRESULT code)
    {
        size_t count = 0;
        for (const auto& record : Events("UBRA")) count += record.eventId == static_cast<DWORD>(code);
        return count;
    }

    SystemInstall install_{root_};
    SigningKey key_{root_ / "keys", "site", "UbraEndToEndSigningKey#1"};
    UpdateSite site_{root_ / "site", key_};
    Peer peer_;
    std::string newSample_;
    std::string eicar_;
    std::string output_;
};

TEST_F(UpdateEndToEndTest, AScheduledRunUpdatesTheDatabasesAndTheScannerFindsWhatOnlyTheNewOnesKnow)
{
    site_.Set({"new.ndb.avc", "Test.NewPattern:0:*:" + enginetest::Hex(NewPattern()) + "\n"});
    site_.Publish(Date(1, 12));
    // The service starts with the old databases: the new pattern is clean.
    StepLines before = Client({"scan", newSample_});
    EXPECT_EQ(before("verdict", "arrived"), "1") << output_;
    EXPECT_EQ(before.Number("verdict", "result"), static_cast<long long>(sresultClean)) << output_;

    // A daily item at the next whole minute that is at least a few seconds
    // away (the schedule counts in minutes).
    const std::time_t now = std::time(nullptr);
    std::time_t due = (now / 60 + 1) * 60;
    if (due - now < 5) due += 60;
    std::tm utc{};
    gmtime_r(&due, &utc);
    StepLines configured =
        Client({"configure", peer_.Url("http") + "/", std::to_string(utc.tm_hour), std::to_string(utc.tm_min)});
    for (const char* step : {"source", "schedule", "facade", "reload"}) EXPECT_EQ(configured(step, "hr"), kOk) << step;
    EXPECT_EQ(Records(UPD_I_STARTED), 0u);

    ASSERT_TRUE(WaitForRecord(UPD_S_FINISHED, 150000)) << "no update finished";
    EXPECT_GE(std::time(nullptr), due);
    EXPECT_EQ(Records(UPD_I_STARTED), 1u);
    EXPECT_EQ(testsupport::ReadFile(install_.BasesFolder() + "/new.ndb.avc").empty(), false);

    StepLines after = Client({"scan", newSample_});
    EXPECT_EQ(after("bases", "hr"), kOk) << output_;
    EXPECT_EQ(after("verdict", "arrived"), "1") << output_;
    EXPECT_EQ(after.Number("verdict", "result"), static_cast<long long>(sresultInfected)) << output_;
    EXPECT_EQ(after("verdict", "virus").rfind("Test.NewPattern", 0), 0u) << output_;
}

TEST_F(UpdateEndToEndTest, AReloadThatFailsRollsBackAndScanningGoesOnWithTheOldDatabases)
{
    // The installed databases are a verified set (the site's first
    // publication), so that the update backs them up.
    site_.Publish(Date(1, 12));
    for (const char* name : {"index.xml", "files.xml"})
        std::filesystem::copy_file(site_.folder() + "/" + name, install_.BasesFolder() + "/" + name);
    const auto installed = FolderFiles(install_.BasesFolder());
    // The next publication is signed but cannot be loaded.
    site_.Set({"broken.ndb.avc", "this is no signature database\n"});
    site_.Publish(Date(2, 12));

    StepLines configured = Client({"configure", peer_.Url("http") + "/"});
    EXPECT_EQ(configured("reload", "hr"), kOk) << output_;
    StepLines started = Client({"update"});
    EXPECT_EQ(started("start", "hr"), kOk) << output_;
    ASSERT_TRUE(WaitForRecord(UPD_E_FAILED, 120000)) << "the update did not end";
    EXPECT_EQ(Records(UPD_E_RELOAD), 1u);
    EXPECT_EQ(FolderFiles(install_.BasesFolder()), installed);

    // The old databases were loaded again: EICAR is found, the scanner is
    // handed out, and the databases' information is there.
    StepLines after = Client({"scan", eicar_});
    EXPECT_EQ(after("bases", "hr"), kOk) << output_;
    EXPECT_GT(after.Number("bases", "count"), 0) << output_;
    EXPECT_EQ(after.Number("verdict", "result"), static_cast<long long>(sresultInfected)) << output_;
}

}  // namespace
