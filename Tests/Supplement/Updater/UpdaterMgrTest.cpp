// UpdaterMgr as the service uses it: the real module Updater and the real
// configuration server registered in the test's machine root, the settings
// written through the configuration server, the service's signature-check
// object, and sites served by real peers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include "Interfaces/Settings.h"
#include "Interfaces/Updater.h"
#include "Platform/Log/EventLog.h"
#include "UpdaterFixture.h"

using namespace updatertest;

namespace {

// A loopback port on which nothing listens.
int ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so the kernel picks a free one, and getsockname reads back
    // which one it was. Without that second call the function would return 0.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // No listen call was made and the socket is gone after this, so a connection to the port is
    // refused at once instead of waiting for a timeout.
    close(fd);
    return ntohs(address.sin_port);
}

class UpdaterMgrTest : public UpdaterTest {
protected:
    void SetUp() override
    {
        UpdaterTest::SetUp();
        std::string output;
        // Both libraries must be registered before the two CoCreateInstance calls below can find
        // their classes. The command's output is captured so that a failed registration shows its
        // reason.
        ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " regsvr '" +
                                              testsupport::LibraryPath("libsettingsserver.so") + "' '" +
                                              testsupport::LibraryPath("libUpdater.so") + "'",
                                          &output, true),
                  0)
            << output;
        ASSERT_EQ(cfgMgr_.CoCreateInstance(CLSID_CfgMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(updater_.CoCreateInstance(CLSID_UpdaterMgr, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // Gives every test committed settings to start from; a test that needs others calls
        // Configure again and overwrites them.
        Configure(sourceGivenServer, u"", u"");
    }
    void TearDown() override
    {
        updater_.Release();
        cfgMgr_.Release();
        UpdaterTest::TearDown();
    }

    // The updater's settings and the databases folder, committed.
    void Configure(UpdateSourceT source, const std::u16string& url, const std::u16string& folder,
                   const UpdaterProxyT* proxy = nullptr)
    {
        CComPtr<IUnknown> object;
        ASSERT_EQ(cfgMgr_->requestObject(PSS_Updater, requestWrite, &object), S_OK);
        // The query leaves a null pointer when the object lacks the interface, so the check after
        // it comes before the first setter.
        CComQIPtr<IUpdaterCfg> updater(object);
        ASSERT_TRUE(updater);
        ASSERT_EQ(updater->setSource(source), S_OK);
        ASSERT_EQ(updater->setServerUrl(CComBSTR(url)), S_OK);
        ASSERT_EQ(updater->setUpdateFolder(CComBSTR(folder)), S_OK);
        ASSERT_EQ(updater->setTempFolder(CComBSTR(tempW_)), S_OK);
        ASSERT_EQ(updater->setBackupFolder(CComBSTR(backupW_)), S_OK);
        ASSERT_EQ(updater->setIndexFileName(CComBSTR(u"index.xml")), S_OK);
        // Without a proxy argument setProxy is not called, and the subset keeps the proxy values
        // it already had.
        if (proxy) {
            ASSERT_EQ(updater->setProxy(*proxy), S_OK);
        }
        ASSERT_EQ(cfgMgr_->commitObject(updater), S_OK);
        // The databases folder belongs to the scanner manager's subset, not to the updater's, so
        // it takes a second request and a second commit.
        CComPtr<IUnknown> scannerObject;
        ASSERT_EQ(cfgMgr_->requestObject(PSS_ScannerMgr, requestWrite, &scannerObject), S_OK);
        CComQIPtr<IScanMgrCfg> scanner(scannerObject);
        ASSERT_TRUE(scanner);
        ASSERT_EQ(scanner->setBasesFolder(CComBSTR(basesW_)), S_OK);
        ASSERT_EQ(cfgMgr_->commitObject(scanner), S_OK);
    }
    HRESULT Init() { return updater_->init(cfgMgr_, static_cast<ISignCheckFacade*>(&signCheck_)); }
    // The updater's records with this code, their texts.
    std::vector<std::string> Records(HRESULT code)
    {
        std::vector<platform::EventRecord> all;
        platform::ReadEventLog("Application", all);
        std::vector<std::string> texts;
        for (const auto& record : all) {
            // The event id is unsigned while a failure HRESULT is negative, hence the cast before
            // comparing. A matching record without strings still adds an empty text, so the size
            // of the result is the number of matching records.
            if (record.source != "UBRA" || record.eventId != static_cast<DWORD>(code)) continue;
            // The text after the record's "file(line) " location.
            const std::string text = record.strings.empty() ? "" : platform::Narrow(record.strings[0]);
            const size_t at = text.find(") ");
            texts.push_back(at == std::string::npos ? text : text.substr(at + 2));
        }
        return texts;
    }
    // Each call asks for a port anew, so a test that compares the address later has to keep the
    // returned string.
    std::string Closed() { return "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"; }

    CComPtr<ICfgMgr> cfgMgr_;
    CComPtr<IUpdaterMgr> updater_;
};

TEST_F(UpdaterMgrTest, RunsOnlyAfterInitAndAnswersItsPreparationFailures)
{
    EXPECT_EQ(updater_->doUpdate(), UPD_E_NOCONFIG);
    EXPECT_EQ(updater_->init(nullptr, static_cast<ISignCheckFacade*>(&signCheck_)), UPD_E_ARG);
    EXPECT_EQ(updater_->init(cfgMgr_, nullptr), UPD_E_ARG);
    EXPECT_EQ(updater_->rollbackBases(), E_FAIL);
    ASSERT_EQ(Init(), S_OK);
    // Source 3 is none of the sources.
    Configure(static_cast<UpdateSourceT>(3), u"", u"");
    // The source was changed after Init, so this also shows that doUpdate reads the settings when
    // it runs and not when init is called.
    EXPECT_EQ(updater_->doUpdate(), UPD_E_SOURCE);
    // A signature checker that is not one.
    ASSERT_EQ(updater_->init(cfgMgr_, cfgMgr_), S_OK);
    Configure(sourceFolder, u"", platform::Widen(site_.folder()));
    // init accepted the configuration server in the checker's place; the mismatch comes out only
    // in the run, as UPD_E_CONNECT.
    EXPECT_EQ(updater_->doUpdate(), UPD_E_CONNECT);
    // With everything in place the flag was cleared every time: it runs.
    ASSERT_EQ(Init(), S_OK);
    // The folder source committed in the previous step is still in force; only the signature
    // checker has been replaced by the right one.
    EXPECT_EQ(updater_->doUpdate(), UPD_S_UPDATED);
    EXPECT_EQ(FolderFiles(bases_).count("a.ndb.avc"), 1u);
    EXPECT_EQ(Records(UPD_S_UPDATED).size(), 1u);
}

TEST_F(UpdaterMgrTest, AGivenServerThatFailsTriesNoSite)
{
    Peer peer;
    ASSERT_TRUE(peer.Start({"http", site_.folder(), root_ / "requests.log"}));
    // The listed site is a working one, so a fallback to it would succeed. That is what makes the
    // two empty logs below meaningful.
    WriteSettingsFile(bases_, {peer.Url("http") + "/"});
    Configure(sourceGivenServer, platform::Widen(Closed()), u"");
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(updater_->doUpdate(), UPD_E_ALLFAILED);
    EXPECT_TRUE(Records(UPD_I_TRYSITE).empty());
    EXPECT_TRUE(LogLines(root_ / "requests.log").empty());
}

TEST_F(UpdaterMgrTest, TheAutomaticServerFallsBackOverTheSitesUntilOneWorks)
{
    Peer second, third;
    ASSERT_TRUE(second.Start({"http", site_.folder(), root_ / "second.log"}));
    ASSERT_TRUE(third.Start({"http", site_.folder(), root_ / "third.log"}));
    const std::string first = Closed();
    // The order matters: the configured server and the first site refuse the connection, the
    // second site works, and the third would work too, so its empty log proves that the tries end
    // at the first success.
    WriteSettingsFile(bases_, {first, second.Url("http") + "/", third.Url("http") + "/"});
    Configure(sourceAutoServer, platform::Widen(Closed()), u"");
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(updater_->doUpdate(), UPD_S_UPDATED);
    EXPECT_EQ(Records(UPD_I_TRYSITE), (std::vector<std::string>{first, second.Url("http") + "/"}));
    EXPECT_FALSE(LogLines(root_ / "second.log").empty());
    EXPECT_TRUE(LogLines(root_ / "third.log").empty());
    EXPECT_EQ(FolderFiles(bases_).count("b.ndb.avc"), 1u);
}

TEST_F(UpdaterMgrTest, TheAutomaticServerWithoutASiteListAnswersTheReadersCode)
{
    std::filesystem::remove(bases_ + "/updcfg.xml");
    Configure(sourceAutoServer, platform::Widen(Closed()), u"");
    ASSERT_EQ(Init(), S_OK);
    // The server has failed by then, yet the answer is the site list's own error and not
    // UPD_E_ALLFAILED.
    EXPECT_EQ(updater_->doUpdate(), UPD_E_XML);
}

TEST_F(UpdaterMgrTest, AStopEndsTheRunAndTheTriesOverTheSitesAndASecondRunIsRefusedMeanwhile)
{
    Peer slow, site;
    ASSERT_TRUE(slow.Start({"slow", site_.folder(), root_ / "slow.log"}));
    ASSERT_TRUE(site.Start({"http", site_.folder(), root_ / "site.log"}));
    WriteSettingsFile(bases_, {site.Url("http") + "/"});
    Configure(sourceAutoServer, platform::Widen(slow.Url("http") + "/"), u"");
    ASSERT_EQ(Init(), S_OK);
    HRESULT result = S_OK;
    std::thread run([&] { result = updater_->doUpdate(); });
    // Waits until the slow peer has logged the request, so the first run is surely under way
    // before the next calls are made.
    const bool requested = slow.WaitForLine("request ", 20000);
    // While it runs, a second run is refused, and does not clear the flag.
    const HRESULT second = updater_->doUpdate();
    const HRESULT third = updater_->doUpdate();
    updater_->stopUpdate();
    // The thread is joined before any assertion: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process. The results above are
    // kept in variables for the same reason.
    run.join();
    ASSERT_TRUE(requested);
    EXPECT_EQ(second, UPD_E_BUSY);
    EXPECT_EQ(third, UPD_E_BUSY);
    EXPECT_EQ(result, UPD_W_STOPPED);
    EXPECT_TRUE(Records(UPD_I_TRYSITE).empty());
    // The automatic source would go on to this working site after a plain failure, so its empty
    // log shows that the stop also ended the fallback.
    EXPECT_TRUE(LogLines(root_ / "site.log").empty());
}

TEST_F(UpdaterMgrTest, TheProxyPasswordIsNeverLoggedAndItsSettingIsTheOwnersAlone)
{
    const char16_t password[] = u"pr0xy-Pa55-never-logged";
    UpdaterProxyT proxy{};
    proxy.useProxy = TRUE;
    proxy.proxyName = SysAllocString(u"127.0.0.1");
    // Nothing listens on the proxy's port, so the run must fail, which puts the error paths' log
    // texts under test as well.
    proxy.proxyPort = static_cast<DWORD>(ClosedPort());
    proxy.userName = SysAllocString(u"updates");
    proxy.password = SysAllocString(password);
    Configure(sourceGivenServer, u"http://127.0.0.1:1/", u"", &proxy);
    SysFreeString(proxy.proxyName);
    SysFreeString(proxy.userName);
    SysFreeString(proxy.password);
    ASSERT_EQ(Init(), S_OK);
    EXPECT_EQ(updater_->doUpdate(), UPD_E_ALLFAILED);
    const std::string secret = platform::Narrow(password);
    std::vector<platform::EventRecord> all;
    platform::ReadEventLog("Application", all);
    // With an empty log the loop below would pass without having looked at anything.
    EXPECT_FALSE(all.empty());
    for (const auto& record : all) {
        for (const auto& text : record.strings) EXPECT_EQ(platform::Narrow(text).find(secret), std::string::npos);
    }
    EXPECT_EQ(testsupport::ReadFile(root_ / "updater.log").find(secret), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((root_ / "settings/settings.ini").c_str(), &info), 0);
    // The mask keeps the permission bits of group and others: mode 0600 gives 0, while 0640 gives
    // 040 and fails.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
