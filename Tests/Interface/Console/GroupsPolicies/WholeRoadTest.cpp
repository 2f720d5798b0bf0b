// The whole road of a group and a policy made in the console: the group
// holds the client 127.0.0.3 and the policy trusts the origin on 127.0.0.2.
// Through the firewall program's SOCKS5 front (the HTTP filter with the
// business rules) and through the web proxy (the web filter), with the real
// service scanning with libclamav, curl from 127.0.0.3 gets the EICAR file
// from 127.0.0.2 unscanned and from the origin on 127.0.0.4 the infected
// page; curl from 127.0.0.5, outside the group, gets the infected page from
// both.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "ConsoleResources.h"
#include "GroupsPoliciesConsole.h"
#include "HttpPeers.h"
#include "Interfaces/Scanner.h"
#include "Interfaces/Watchdog.h"
#include "TestDatabases.h"
#include "WaitUntil.h"
#include "WebPeers.h"

namespace consoletest {
namespace {

// The firewall program is given its filter by this identifier, while the web proxy is given a
// library path.
const std::string kHttpFilter = "{92065A6B-B546-453A-B6B2-43C3AE25A19C}";

// A plain HTTP server of the folder on one loopback address, with a port
// the kernel picks.
class Origin {
public:
    // Fails if the process does not start, prints no port line within 10000 ms, or prints a number
    // that is not positive. Port and Url give a usable address only after this has returned true.
    bool Start(const std::string& address, const std::string& folder)
    {
        address_ = address;
        // Request logging is silenced so that the port line is easy to pick out. The flush is
        // needed because Python buffers output to a pipe and serve_forever does not return to let
        // it drain.
        const std::string script =
            "import functools, http.server, sys\n"
            "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
            "    def log_message(self, *args): pass\n"
            "server = http.server.ThreadingHTTPServer((sys.argv[1], 0),"
            " functools.partial(Quiet, directory=sys.argv[2]))\n"
            "print('port', server.server_address[1], flush=True)\n"
            "server.serve_forever()\n";
        // With -c, Python puts the script's own arguments from sys.argv[1] on: the address first,
        // then the folder.
        if (!process_.Start("/usr/bin/python3", {"-c", script, address, folder})) return false;
        if (!process_.WaitForLine("port ", 10000)) return false;
        // The 5 skips the text "port ", and atoi stops at the first character that is no digit:
        // "port 40123" gives 40123.
        port_ = std::atoi(process_.Output().c_str() + process_.Output().find("port ") + 5);
        return port_ > 0;
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }

private:
    endtoend::ChildProcess process_;
    std::string address_;
    int port_ = 0;
};

// SetUp registers the filter libraries, starts two origins and waits for the scanner. The test
// then makes the group and policy and starts the two fronts itself, so the records are stored
// before any traffic passes.
class WholeRoad : public GroupsPoliciesConsole {
protected:
    void SetUp() override
    {
        if (!webtest::HaveProgram("curl")) GTEST_SKIP() << "curl is missing (Debian package curl)";
        GroupsPoliciesConsole::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be looked for here.
        if (HasFatalFailure()) return;
        std::string output;
        // The library paths are relative, hence the change to the build folder first.
        ASSERT_EQ(testsupport::RunCommand("cd '" + testsupport::BuildDir() + "' && '" +
                                              testsupport::ProgramPath("platform") +
                                              "' regsvr lib/libRulvane.so lib/libubrahttp.so",
                                          &output, true),
                  0)
            << output;
        www_ = root_ / "www";
        std::filesystem::create_directories(www_);
        // Both origins serve this same folder, so a difference between their answers cannot come
        // from the file.
        testsupport::WriteFile(www_ + "/eicar.com", enginetest::EicarText());
        ASSERT_TRUE(trusted_.Start("127.0.0.2", www_));
        ASSERT_TRUE(other_.Start("127.0.0.4", www_));
        WaitScannerReady();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, so this can run when the
        // proxy was never started.
        proxy_.Stop();
        GroupsPoliciesConsole::TearDown();
    }

    // Until its start-up ends the scanner answers not ready and bodies pass
    // unscanned.
    void WaitScannerReady()
    {
        CComPtr<IWatchdog> watchdog;
        ASSERT_EQ(watchdog.CoCreateInstance(CLSID_Watchdog, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                // A fresh pointer for each poll: CComPtr expects to be empty when its address is
                // taken to receive an interface.
                CComPtr<IScannerMgr> scanner;
                // Compared with S_OK because SUCCEEDED would also accept S_FALSE, which is a
                // success code.
                return SUCCEEDED(watchdog->requestScannerMgr(&scanner)) && scanner->isReady() == S_OK;
            },
            std::chrono::seconds(60)))
            << "the scanner did not get ready";
    }

    // The group {127.0.0.3} and the policy trusting 127.0.0.2, made with the
    // console's wizards.
    void MakeGroupAndPolicy()
    {
        // The group is made first because the policy wizard picks it from a list of existing
        // groups. An ASSERT here leaves only this function, so the caller must check
        // HasFatalFailure.
        auto groups = OpenNode(u"Группы");
        ASSERT_TRUE(groups);
        auto& ui = Ui(*groups);
        ASSERT_TRUE(Done(groups->RunTask(u"Создание группы")));
        HWND wizard = Dialog(*groups, u"Свойства Антивируса Vornel для ISA Server");
        ASSERT_TRUE(wizard);
        ASSERT_TRUE(Done(ui.Type(ui.Find(wizard, IDC_NAME), u"Client 3")));
        ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_NEXT)));
        ASSERT_TRUE(Done(ui.Click(ui.Find(wizard, IDC_ADD_CLIENTS))));
        const HWND chooser = Dialog(*groups, u"Клиенты");
        ASSERT_TRUE(chooser);
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDC_NEW_CLIENT))));
        const HWND client = Dialog(*groups, u"Свойства клиента");
        ASSERT_TRUE(FillClient(*groups, client, u"host3", 0, {{IDC_ADDRESS, {127, 0, 0, 3}}}));
        // No OK is pressed here for the client dialog; FillClient has to have closed it.
        ASSERT_TRUE(ui.WaitUntilGone(client));
        // The new client's row is not clicked before this OK; the test later checks through
        // Members that host3 did join the group.
        ASSERT_TRUE(Done(ui.Click(ui.Find(chooser, IDOK))));
        ASSERT_TRUE(Done(ui.PressSheetButton(wizard, PSBTN_FINISH)));
        ASSERT_TRUE(ui.WaitUntilGone(wizard));
        // The first console is released before the second opens. The reference ui belongs to it
        // and must not be used afterwards, so the policy steps have their own pui.
        groups.reset();

        auto policies = OpenNode(u"Политики");
        ASSERT_TRUE(policies);
        auto& pui = Ui(*policies);
        ASSERT_TRUE(Done(policies->RunTask(u"Создание политики")));
        wizard = Dialog(*policies, u"Свойства Антивируса Vornel для ISA Server");
        ASSERT_TRUE(wizard);
        ASSERT_TRUE(Done(pui.Type(pui.Find(wizard, IDC_NAME), u"Trust 2")));
        ASSERT_TRUE(Done(pui.PressSheetButton(wizard, PSBTN_NEXT)));
        ASSERT_TRUE(Done(pui.Click(pui.Find(wizard, IDC_ADD_GROUP))));
        const HWND groupChooser = Dialog(*policies, u"Группы");
        ASSERT_TRUE(groupChooser);
        const HWND all = pui.Find(groupChooser, IDC_GROUP_LIST);
        const auto names = pui.ListColumn(all);
        // The row is found by name, so the position in the list does not matter; a match in the
        // second row gives index 1.
        const auto at = std::find(names.begin(), names.end(), u"Client 3");
        ASSERT_NE(at, names.end());
        ASSERT_TRUE(Done(pui.ClickListItem(all, static_cast<int>(at - names.begin()))));
        ASSERT_TRUE(Done(pui.Click(pui.Find(groupChooser, IDOK))));
        ASSERT_TRUE(Done(pui.PressSheetButton(wizard, PSBTN_NEXT)));
        ASSERT_TRUE(Done(pui.Click(pui.Find(wizard, IDC_ADD_SERVER))));
        const HWND server = Dialog(*policies, u"Доверительный сервер");
        ASSERT_TRUE(server);
        ASSERT_TRUE(Done(pui.Type(pui.Find(server, IDC_NAME), u"origin 2")));
        // The single-address choice is made before the address is entered.
        ASSERT_TRUE(Done(pui.Click(pui.Find(server, IDC_ONE_ADDRESS))));
        ASSERT_TRUE(Done(pui.EnterIpAddress(pui.Find(server, IDC_ADDRESS), {127, 0, 0, 2})));
        ASSERT_TRUE(Done(pui.Click(pui.Find(server, IDOK))));
        // This step passes one more wizard page with its settings left as they are.
        ASSERT_TRUE(Done(pui.PressSheetButton(wizard, PSBTN_NEXT)));
        ASSERT_TRUE(Done(pui.PressSheetButton(wizard, PSBTN_FINISH)));
        ASSERT_TRUE(pui.WaitUntilGone(wizard));
    }

    // What curl from `client` got for `url` through the front (`how`).
    std::string Fetch(const std::string& how, const std::string& client, const std::string& url)
    {
        // Each fetch writes a file of its own, starting with got-1, so an earlier body cannot be
        // mistaken for this one.
        const std::string file = root_ / ("got-" + std::to_string(++fetches_));
        std::string output;
        // The --interface option sets the source address, which is how one machine plays clients
        // inside and outside the group. Without -f, curl exits with 0 for an HTTP error status
        // too, so callers judge the body.
        const int code = testsupport::RunCommand("curl -sS --max-time 60 --interface " + client + " " + how + " -o '" +
                                                     file + "' '" + url + "'",
                                                 &output, true);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(code, 0) << output;
        return testsupport::ReadFile(file);
    }

    std::string www_;
    Origin trusted_;
    Origin other_;
    httppeers::FirewallProgram firewall_;
    webtest::ProxyProcess proxy_;
    // Numbers the result files and also makes the URLs differ.
    int fetches_ = 0;
};

TEST_F(WholeRoad, TheGroupsPolicyLetsItsClientFetchFromItsTrustedOriginUnscanned)
{
    MakeGroupAndPolicy();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Members(u"Client 3"), std::vector<std::u16string>{u"host3"});
    ASSERT_EQ(PolicyGroups(u"Trust 2"), std::vector<std::u16string>{u"Client 3"});

    std::string error;
    // The origins' ports are known only at run time, so both are passed as the ports to treat as
    // HTTP.
    ASSERT_TRUE(firewall_.Start({"--http-ports", std::to_string(trusted_.Port()) + "," + std::to_string(other_.Port()),
                                 "--filter", kHttpFilter},
                                &error))
        << error;
    ASSERT_TRUE(proxy_.Start({"--filter", testsupport::LibraryPath("libubraweb.so")}, root_ / "webproxy-debug.txt"));
    // Each entry is a piece of curl command line that Fetch inserts as it stands.
    const std::string fronts[] = {"--socks5 127.0.0.1:" + std::to_string(firewall_.SocksPort()), proxy_.ProxyOption()};

    const std::string eicar = enginetest::EicarText();
    struct Case {
        const char* client;
        const Origin* origin;
        bool unscanned;
    };
    // Only the pair of group member and trusted origin goes unscanned; the other rows break one
    // condition or both.
    const Case cases[] = {
        {"127.0.0.3", &trusted_, true},
        {"127.0.0.3", &other_, false},
        {"127.0.0.5", &trusted_, false},
        {"127.0.0.5", &other_, false},
    };
    for (const std::string& front : fronts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(front + " from " + c.client + " to " + c.origin->Url(""));
            // A URL of its own each time: no verdict remembered for another client.
            const std::string url = c.origin->Url("/eicar.com?from=" + std::string(c.client) + "&n=" +
                                                  std::to_string(fetches_));
            // The counter goes up inside Fetch, after the URL was built: the first request carries
            // n=0 and is saved as got-1. Python's file server ignores the query when it looks for
            // the file.
            const std::string got = Fetch(front, c.client, url);
            if (c.unscanned) {
                // The whole body must match, so the file has to arrive unchanged, not merely
                // without the infected page.
                EXPECT_EQ(got, eicar);
            } else {
                // Two checks are needed: an empty body would pass the first one, and only the
                // second shows that the infected page was delivered.
                EXPECT_EQ(got.find("EICAR-STANDARD-ANTIVIRUS-TEST-FILE"), std::string::npos) << got;
                EXPECT_NE(got.find("is infected with"), std::string::npos) << got;
            }
        }
    }
}

}  // namespace
}  // namespace consoletest
