// The update engine against a signed site of the test's own, served over
// HTTP by Python's http.server and over FTP by pyftpdlib (each case for
// both), and from a folder.
#include <algorithm>
#include <thread>

#include "UpdaterFixture.h"

using namespace updatertest;

namespace {

// One transport to run the download tests over. The mode picks the server that the peer starts,
// the scheme goes into the source address, and the options reach the engine as its option flags.
// The two FTP rows differ in 0x8 alone, the flag for passive data connections.
struct Served {
    const char* name;
    const char* mode;    // the peer's mode
    const char* scheme;
    DWORD options;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const Served& served, std::ostream* out) { *out << served.name; }

const Served kServed[] = {
    {"Http", "http", "http", 0},
    {"FtpPassive", "ftp", "ftp", 0x8},
    {"FtpActive", "ftp", "ftp", 0},
};

class DownloadTest : public UpdaterTest, public ::testing::WithParamInterface<Served> {
protected:
    void SetUp() override
    {
        // The base publishes the site before the peer starts. The peer serves the folder itself,
        // so a test can publish again later without starting a new peer.
        UpdaterTest::SetUp();
        ASSERT_TRUE(peer_.Start({GetParam().mode, site_.folder(), log_}));
    }
    HRESULT Update() { return RunOnce(UpdateEngine::modeInternet, Source(), GetParam().options); }
    std::u16string Source() { return platform::Widen(peer_.Url(GetParam().scheme) + "/"); }
    // The files fetched since the last call, by name.
    std::vector<std::string> Fetched()
    {
        std::vector<std::string> names;
        const std::vector<std::string> lines = LogLines(log_);
        // Reading starts behind the lines an earlier call has used. The "mode " lines record FTP
        // data connections, not files, and are skipped. Of the rest only the part after the last
        // slash counts: a line ending in "/index.xml" gives "index.xml". If there is no slash,
        // npos + 1 wraps to 0 and the whole line is taken.
        for (size_t i = seen_; i < lines.size(); ++i) {
            if (lines[i].rfind("mode ", 0) == 0) continue;
            names.push_back(lines[i].substr(lines[i].find_last_of('/') + 1));
        }
        // Moving the mark to the end makes the next call cover later requests only, so a test has
        // to call this after each update it wants to look at separately. The names are sorted
        // because the order of fetching is not under test.
        seen_ = lines.size();
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string log_ = root_ / "requests.log";
    Peer peer_;
    size_t seen_ = 0;
};

using Names = std::vector<std::string>;

// The three updates build on each other: the first fills the folder, the second needs that set to
// compare with and to back up, and the third needs the date the second one installed.
TEST_P(DownloadTest, InstallsThenFetchesOnlyWhatChangedAndDeletesWhatIsNoLongerListed)
{
    ASSERT_EQ(Update(), S_OK);
    // A first installation: nothing verified, so nothing was backed up and
    // every listed file was fetched.
    EXPECT_FALSE(engine_.BackupMade());
    EXPECT_EQ(Fetched(), (Names{"a.ndb.avc", "b.ndb.avc", "c.dif", "files.xml", "index.xml"}));
    auto installed = FolderFiles(bases_);
    EXPECT_EQ(installed["a.ndb.avc"], "Test.A:0:*:414141414141\n");
    EXPECT_EQ(installed.count("c.dif"), 1u);
    EXPECT_EQ(installed.count("index.xml"), 1u);
    EXPECT_EQ(installed["notes.txt"], "not a database\n");
    EXPECT_EQ(installed.count("updcfg.xml"), 1u);
    EXPECT_TRUE(FolderFiles(root_ / "temp").empty());

    // The next update changes b and drops c.
    site_.Set({"b.ndb.avc", "Test.B:0:*:4242424242424242\n"});
    // Remove() only drops the entry from the next list; the file itself stays in the site's
    // folder. The deletion below therefore follows from the list, not from a failed fetch.
    site_.Remove("c.dif");
    site_.Publish(Date(2, 3, 2024));
    ASSERT_EQ(Update(), S_OK);
    EXPECT_TRUE(engine_.BackupMade());
    // a.ndb.avc is listed again under the new date but with the same bytes, and is not fetched: a
    // newer date in the list alone causes no download.
    EXPECT_EQ(Fetched(), (Names{"b.ndb.avc", "files.xml", "index.xml"}));
    installed = FolderFiles(bases_);
    EXPECT_EQ(installed["b.ndb.avc"], "Test.B:0:*:4242424242424242\n");
    EXPECT_EQ(installed.count("c.dif"), 0u);
    EXPECT_EQ(installed["notes.txt"], "not a database\n");
    // updcfg.xml is not in the file list, and stays.
    EXPECT_EQ(installed.count("updcfg.xml"), 1u);
    // The backup is the set as it stood before this run: b with six pairs of 42 instead of the new
    // eight, and c.dif, which the run deleted.
    const auto backup = FolderFiles(root_ / "backup");
    EXPECT_EQ(backup.at("b.ndb.avc"), "Test.B:0:*:424242424242\n");
    EXPECT_EQ(backup.count("c.dif"), 1u);

    // The same date again: refused, nothing fetched but the index.
    ASSERT_EQ(Update(), UPD_E_INDEXDATE);
    EXPECT_EQ(Fetched(), (Names{"index.xml"}));
    EXPECT_EQ(FolderFiles(bases_), installed);
}

TEST_P(DownloadTest, RefusesWhatDoesNotMatchItsSignatureAndLeavesTheDatabasesAsTheyWere)
{
    ASSERT_EQ(Update(), S_OK);
    const auto installed = FolderFiles(bases_);
    struct Case {
        const char* what;
        SiteFile file;
        // Gives a file another name in the list only; on the site it is still written under its
        // own name.
        std::map<std::string, std::string> listedAs;
        HRESULT expected;
    };
    // This is a genuine signature by the test's key, but made over a.ndb.avc. The first case puts
    // it on b to show that a valid signature does not vouch for other bytes. It has to be made
    // after the site is published, since the signer reads the file.
    const std::string otherSign = key_.SignFile(site_.folder() + "/a.ndb.avc");
    const Case cases[] = {
        // Validly signed bytes under another entry's name.
        {"another file's signature", {"b.ndb.avc", "Test.B:0:*:4343434343\n", otherSign}, {}, UPD_E_SIGNATURE},
        {"no signature", {"b.ndb.avc", "Test.B:0:*:4444444444\n", "", false}, {}, UPD_E_SIGNATURE},
        {"a name outside the folder", {"b.ndb.avc", "Test.B:0:*:4545454545\n"}, {{"b.ndb.avc", "../x.ndb.avc"}},
         UPD_E_FILENAME},
        {"an absolute name", {"b.ndb.avc", "Test.B:0:*:4646464646\n"}, {{"b.ndb.avc", "/tmp/x.ndb.avc"}},
         UPD_E_FILENAME},
    };
    // The cases are published on 2 to 5 March, all later than the installed 1 March. A date that
    // is not later would end the run with UPD_E_INDEXDATE, and the file in question would never be
    // judged.
    int day = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        site_.Set(c.file);
        site_.Publish(Date(day++, 3, 2024), c.listedAs);
        EXPECT_EQ(Update(), c.expected);
        EXPECT_EQ(FolderFiles(bases_), installed);
        // The databases and temp folders both lie directly below the root, so "../x.ndb.avc" taken
        // from either would end up here.
        EXPECT_FALSE(std::filesystem::exists(root_ / "x.ndb.avc"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/x.ndb.avc"));
    }
}

TEST_P(DownloadTest, AFileListCutShortDeletesNothing)
{
    ASSERT_EQ(Update(), S_OK);
    const auto installed = FolderFiles(bases_);
    // The list's second entry has no date: the reading stops there.
    std::string list = testsupport::ReadFile(site_.folder() + "/files.xml");
    // The inner search finds the first entry; starting one character behind it finds the second,
    // which is b.ndb.avc because the site lists its files by name.
    const size_t second = list.find("<FileDescription", list.find("<FileDescription") + 1);
    const size_t date = list.find("FileDate=", second);
    // Erasing from "FileDate=" up to the "/>" leaves an element that is still well-formed, so the
    // missing date is the only thing wrong with it.
    list.erase(date, list.find("/>", date) - date);
    // The list is written directly, since Publish() would build a whole one again. Only the index
    // is renewed, with a later date that gets the run as far as the list.
    testsupport::WriteFile(site_.folder() + "/files.xml", list);
    site_.WriteIndex(Date(5, 3, 2024), "files.xml");
    // If the list were used as far as it could be read, b and c would look like files no longer
    // listed and would be deleted. The whole update is refused instead.
    EXPECT_EQ(Update(), UPD_E_XML);
    EXPECT_EQ(FolderFiles(bases_), installed);
}

// The row's name becomes the last part of each test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, DownloadTest, ::testing::ValuesIn(kServed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, FtpOpensItsDataConnectionsPassiveOnlyWhenAsked)
{
    for (const DWORD options : {0x8u, 0x0u, 0x2u}) {
        SCOPED_TRACE(options);
        const std::string log = root_ / ("ftp" + std::to_string(options) + ".log");
        Peer peer;
        ASSERT_TRUE(peer.Start({"ftp", site_.folder(), log}));
        // Emptying the databases folder makes each pass a first installation. Otherwise the second
        // pass would meet the same index date and be refused.
        std::filesystem::remove_all(bases_);
        WriteSettingsFile(bases_, {});
        ASSERT_EQ(RunOnce(UpdateEngine::modeInternet, platform::Widen(peer.Url("ftp") + "/"), options), S_OK);
        const auto lines = LogLines(log);
        const std::string expected = options == 0x8 ? "mode passive" : "mode active";
        EXPECT_GT(std::count(lines.begin(), lines.end(), expected), 0);
        // Finding the expected mode once is not enough: a run that opened some connections the
        // other way has to fail too.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind("mode ", 0) == 0 && l != expected; }),
                  0);
    }
}

TEST_F(UpdaterTest, AnErrorPageIsStoredAndRefusedByItsSignature)
{
    const std::string log = root_ / "requests.log";
    Peer peer;
    ASSERT_TRUE(peer.Start({"http", site_.folder(), log}));
    const std::u16string source = platform::Widen(peer.Url("http") + "/");
    ASSERT_EQ(RunOnce(UpdateEngine::modeInternet, source), S_OK);
    const auto installed = FolderFiles(bases_);
    site_.Set({"d.ndb.avc", "Test.D:0:*:44444444\n"});
    site_.Publish(Date(3, 3, 2024));
    // The file goes after it was listed and signed, so the list still promises it and the server
    // answers the request with an error page.
    std::filesystem::remove(site_.folder() + "/d.ndb.avc");
    EXPECT_EQ(RunOnce(UpdateEngine::modeInternet, source), UPD_E_SIGNATURE);
    EXPECT_EQ(FolderFiles(bases_), installed);
    // What the server answered is what was fetched.
    EXPECT_NE(testsupport::ReadFile(root_ / "temp/d.ndb.avc").find("404"), std::string::npos);
}

TEST_F(UpdaterTest, RefusesSchemesOtherThanHttpAndFtpAtConnect)
{
    for (const char* source : {"https://127.0.0.1:1/", "file:///etc/", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(RunOnce(UpdateEngine::modeInternet, platform::Widen(source)), UPD_E_SCHEME);
    }
    // Text without any scheme gives the connection error, not the scheme error.
    EXPECT_EQ(RunOnce(UpdateEngine::modeInternet, u"not a url"), UPD_E_CONNECT);
}

TEST_F(UpdaterTest, AProxyThatAsksForCredentialsOnceGetsThemAndTheFilesArrive)
{
    const std::string originLog = root_ / "origin.log";
    const std::string proxyLog = root_ / "proxy.log";
    Peer origin, proxy;
    ASSERT_TRUE(origin.Start({"http", site_.folder(), originLog}));
    ASSERT_TRUE(proxy.Start({"proxy", "updates", "s3cret-proxy-pass", proxyLog}));
    // Settings() passes pointers into these strings, so they are set before the run and left alone
    // while the engine may still read them.
    proxyName_ = u"127.0.0.1";
    proxyPort_ = static_cast<DWORD>(proxy.Port());
    proxyUser_ = u"updates";
    proxyPassword_ = u"s3cret-proxy-pass";
    ASSERT_EQ(RunOnce(UpdateEngine::modeInternet, platform::Widen(origin.Url("http") + "/"), 0x1), S_OK);
    EXPECT_EQ(FolderFiles(bases_).count("a.ndb.avc"), 1u);
    // Each file: once without credentials (407), once with them.
    const auto lines = LogLines(proxyLog);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "none " + origin.Url("http") + "/index.xml");
    EXPECT_EQ(lines[1], "auth " + origin.Url("http") + "/index.xml");
    // Five files pass through the proxy: the index, the file list and the three databases.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("auth ", 0) == 0; }),
              5);
    // Without the proxy flag the proxy is not used at all.
    std::filesystem::remove_all(bases_);
    WriteSettingsFile(bases_, {});
    // The proxy's name and password are still in the settings, so only the changed flag can keep
    // this run away from it.
    ASSERT_EQ(RunOnce(UpdateEngine::modeInternet, platform::Widen(origin.Url("http") + "/"), 0x2), S_OK);
    EXPECT_EQ(LogLines(proxyLog).size(), lines.size());
}

TEST_F(UpdaterTest, AStopDuringASlowDownloadEndsTheRunPromptly)
{
    Peer slow;
    ASSERT_TRUE(slow.Start({"slow", site_.folder(), root_ / "slow.log"}));
    ASSERT_EQ(engine_.Init(Settings(UpdateEngine::modeInternet, platform::Widen(slow.Url("http") + "/"))), S_OK);
    HRESULT result = S_OK;
    std::thread run([&] { result = engine_.Run(); });
    // Waiting for the peer to report a request makes sure that the stop meets a transfer under
    // way, not a run that has yet to begin.
    const bool requested = slow.WaitForLine("request ", 20000);
    const auto stopped = std::chrono::steady_clock::now();
    engine_.Stop();
    // The join comes before the assertion on `requested`. A failed ASSERT leaves the function, and
    // destroying a thread that is still joinable would end the whole program. It also makes
    // `result` readable here without a lock.
    run.join();
    ASSERT_TRUE(requested);
    EXPECT_EQ(result, UPD_W_STOPPED);
    // The transfer was cut short, not waited for (its body takes a day).
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
}

TEST_F(UpdaterTest, FolderUpdateInstallsTheVerifiedSetAndNothingElse)
{
    // An extra database that the file list does not name.
    testsupport::WriteFile(site_.folder() + "/extra.ndb.avc", "Test.Extra:0:*:4545\n");
    const std::u16string source = platform::Widen(site_.folder());
    ASSERT_EQ(RunOnce(UpdateEngine::modeFolder, source), S_OK);
    auto installed = FolderFiles(bases_);
    EXPECT_EQ(installed.count("a.ndb.avc"), 1u);
    EXPECT_EQ(installed.count("extra.ndb.avc"), 0u);
    EXPECT_EQ(installed.count("updcfg.xml"), 1u);
    EXPECT_EQ(installed["notes.txt"], "not a database\n");

    // A file that does not match its signature: the databases stay.
    testsupport::WriteFile(site_.folder() + "/a.ndb.avc", "Test.A:0:*:000000\n");
    // The site is not published again, so its list still carries the signature of the old bytes.
    // Folder mode reports the mismatch as E_FAIL, where a download gives UPD_E_SIGNATURE.
    EXPECT_EQ(RunOnce(UpdateEngine::modeFolder, source), E_FAIL);
    EXPECT_EQ(FolderFiles(bases_), installed);
}

TEST_F(UpdaterTest, RollbackPutsBackWhatTheLastRunReplacedAndOnlyThat)
{
    const std::u16string source = platform::Widen(site_.folder());
    // Never initialised: refused.
    EXPECT_EQ(engine_.Rollback(), E_FAIL);
    ASSERT_EQ(RunOnce(UpdateEngine::modeFolder, source), S_OK);
    // A first installation backed nothing up: nothing to put back.
    EXPECT_EQ(engine_.Rollback(), E_FAIL);
    const auto before = FolderFiles(bases_);

    site_.Set({"a.ndb.avc", "Test.A:0:*:4141414141414141\n"});
    site_.Publish(Date(4, 3, 2024));
    // Initialised but not run: no backup of this initialisation to put back.
    ASSERT_EQ(engine_.Init(Settings(UpdateEngine::modeFolder, source)), S_OK);
    EXPECT_EQ(engine_.Rollback(), E_FAIL);
    EXPECT_EQ(engine_.State(), UpdateEngine::stateInitialised);
    EXPECT_EQ(FolderFiles(bases_), before);

    // The refused rollback has not used up the initialisation: the run goes ahead without another
    // Init().
    ASSERT_EQ(engine_.Run(), S_OK);
    // Without this check the last comparison would also pass if the run had changed nothing.
    EXPECT_NE(FolderFiles(bases_), before);
    ASSERT_EQ(engine_.Rollback(), S_OK);
    EXPECT_EQ(FolderFiles(bases_), before);
}

TEST(UpdateDates, AreComparedByYearMonthDayHourAndMinute)
{
    struct Case {
        std::string date;
        std::string installed;
        bool later;
    };
    // Date() writes the day first, so 1 January 2025 is "01010020251200" and 31 December 2024 is
    // "31120020241200". Compared as plain text the older date would win, so the year has to be
    // weighed first. The short "0103" has year 0 and is later than no real date.
    const Case cases[] = {
        {Date(1, 10, 2024), Date(1, 9, 2024), true},   // October after September
        {Date(1, 9, 2024), Date(1, 10, 2024), false},
        {Date(1, 1, 2025), Date(31, 12, 2024), true},
        {Date(2, 3, 2024, 0, 0), Date(1, 3, 2024, 23, 59), true},
        {Date(1, 3, 2024, 12, 1), Date(1, 3, 2024, 12, 0), true},
        {Date(1, 3, 2024), Date(1, 3, 2024), false},  // equal is not later
        {Date(1, 3, 2024), "", true},                 // nothing installed
        {"0103  20241200", Date(1, 3, 2023), true},   // blanks before the year
        {"0103", Date(1, 3, 2024), false},            // a short date reads its missing parts as 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateEngine::IsLaterDate(platform::Widen(c.date), platform::Widen(c.installed)), c.later)
            << c.date << " against " << c.installed;
    }
}

}  // namespace
