// The small parts of the rules objects: the server text a filter passes, the
// history's key, the trickle arithmetic, and the purge of leftovers below the
// store folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Kernel/BusinessRules/HoldBack.h"
#include "Kernel/BusinessRules/RulesStore.h"
#include "Kernel/BusinessRules/ServerText.h"
#include "RealServers.h"

namespace {

TEST(ServerText, AddressAndPortAreToldApart)
{
    struct Case {
        const char16_t* text;
        const char16_t* address;
    } const cases[] = {
        {u"192.0.2.7:8080", u"192.0.2.7"},
        {u"192.0.2.7", u"192.0.2.7"},
        {u"www.example.com:80", u"www.example.com"},
        {u"[2001:db8::1]:443", u"2001:db8::1"},
        {u"[2001:db8::1]", u"2001:db8::1"},
        {u"2001:db8::1", u"2001:db8::1"},       // no brackets: no port
        {u"192.0.2.7:http", u"192.0.2.7:http"},  // not a port
        {u"192.0.2.7:123456", u"192.0.2.7:123456"},
        {u"[2001:db8::1]x", u"[2001:db8::1]x"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        const rules::ServerText server = rules::SplitServerText(c.text);
        EXPECT_EQ(server.address, std::u16string(c.address)) << platform::Narrow(c.text);
        EXPECT_EQ(server.whole, std::u16string(c.text));
    }
}

TEST(ServerText, HistoryKeysDifferForEveryServerAndPort)
{
    const std::u16string url = u"www.example.com/x";
    const auto key = [&](const char16_t* server) { return rules::HistoryKey(rules::SplitServerText(server), url); };
    EXPECT_EQ(key(u"192.0.2.7:80"), u"192.0.2.7:80 www.example.com/x");
    EXPECT_NE(key(u"192.0.2.7:80"), key(u"192.0.2.7:8080"));
    EXPECT_NE(key(u"192.0.2.7:80"), key(u"198.51.100.1:80"));
    // The url cannot reach into the server's part: it follows the space.
    EXPECT_NE(rules::HistoryKey(rules::SplitServerText(u"192.0.2.7"), u":80 www.example.com/x"), key(u"192.0.2.7:80"));
}

TEST(HoldBack, TheShareGrowsByPercentPerWholeHundred)
{
    struct Case {
        ULONGLONG received, sent, percent, allowed;
    } const cases[] = {
        {1000, 0, 10, 900},
        {1050, 0, 10, 950},  // 10 x 10 held back
        {1099, 0, 10, 999},
        {1100, 0, 10, 990},
        {1000, 900, 10, 0},
        {1050, 900, 10, 50},
        {99, 0, 10, 99},      // below one hundred nothing is held back
        {1000, 0, 0, 1000},
        {1000, 0, 99, 10},
        {1000, 0, 100, 0},
        {1000, 1001, 10, 0},  // more sent than received: nothing
        {0, 0, 10, 0},
        {5000000000ull, 0, 10, 4500000000ull},  // past 4 GiB
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::TrickleAllowance(c.received, c.sent, c.percent), c.allowed)
            << c.received << " received, " << c.sent << " sent, " << c.percent << "%";
}

// The purge below the store folder: leftovers of this process and of
// processes that are gone, never the objects of one that runs.
class StorePurge : public rulestest::RealServerTest {
protected:
    std::string Folder(unsigned long pid) { return root_ / ("drive_c/ubra/store/rules-" + std::to_string(pid)); }
    void Object(const std::string& folder, const char* name)
    {
        testsupport::WriteFile(folder + "/" + name, "left over");
    }
};

constexpr const char* kObjectA = "{0A5E2C1D-0000-4000-8000-000000000001}";
constexpr const char* kObjectB = "{0A5E2C1D-0000-4000-8000-000000000002}";

TEST_F(StorePurge, LeftoversOfGoneProcessesGoAndThoseOfLiveOnesStay)
{
    namespace fs = std::filesystem;
    // A process that is gone: a child that ended and was reaped.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const unsigned long gone = static_cast<unsigned long>(child);
    const unsigned long live = static_cast<unsigned long>(getppid());
    const unsigned long self = static_cast<unsigned long>(getpid());

    Object(Folder(gone), kObjectA);
    Object(Folder(gone), "notes.txt");  // not an object: stays, and keeps its folder
    Object(Folder(live), kObjectA);
    Object(Folder(self), kObjectA);
    Object(Folder(self), kObjectB);
    Object(root_ / "drive_c/ubra/store", kObjectA);  // the service's own: not ours

    CComPtr<IObjectStore> store = Store();
    ASSERT_TRUE(store);
    // An object of this process held open: it is in use, and stays.
    ULONG handle = 0;
    GUID held{};
    ASSERT_TRUE(platform::ParseGuid(kObjectB, held));
    ASSERT_EQ(store->Init(CComBSTR(platform::Widen(Folder(self)))), S_OK);
    ASSERT_EQ(store->openObject(held, accessXLock, &handle), S_OK);

    EXPECT_EQ(rules::PurgeLeftovers(store, u"c:\\ubra\\store"), 2u);
    store->closeObject(&handle);

    EXPECT_FALSE(fs::exists(Folder(gone) + "/" + kObjectA));
    EXPECT_TRUE(fs::exists(Folder(gone) + "/notes.txt"));
    EXPECT_TRUE(fs::exists(Folder(live) + "/" + kObjectA));
    EXPECT_FALSE(fs::exists(Folder(self) + "/" + kObjectA));
    EXPECT_TRUE(fs::exists(Folder(self) + "/" + kObjectB));
    EXPECT_TRUE(fs::exists(root_ / ("drive_c/ubra/store/" + std::string(kObjectA))));
}

TEST_F(StorePurge, TheFolderOfAGoneProcessGoesOnceEmpty)
{
    namespace fs = std::filesystem;
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    Object(Folder(static_cast<unsigned long>(child)), kObjectA);
    CComPtr<IObjectStore> store = Store();
    ASSERT_TRUE(store);
    EXPECT_EQ(rules::PurgeLeftovers(store, u"c:\\ubra\\store"), 1u);
    EXPECT_FALSE(fs::exists(Folder(static_cast<unsigned long>(child))));
}

TEST(StoreFolders, EachProcessHasItsOwnBelowTheStoreFolder)
{
    EXPECT_EQ(rules::ProcessStoreFolder(u"c:\\ubra\\store", 42), u"c:\\ubra\\store\\rules-42");
    EXPECT_EQ(rules::ProcessStoreFolder(u"c:\\ubra\\store\\", 42), u"c:\\ubra\\store\\rules-42");
    EXPECT_EQ(rules::ProcessStoreFolder(u"/var/store/", 7), u"/var/store/rules-7");
}

}  // namespace
