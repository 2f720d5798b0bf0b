// The session code the application filters share: the hand-off file, the
// list of announced connections' actions and the state history.
#include <gtest/gtest.h>

#include "ActionsList.h"
#include "Fakes/FakeFirewall.h"
#include "Platform/Windows.h"
#include "StateHistory.h"
#include "TempFile.h"
#include "TestRoot.h"

namespace {

// The check for live COM objects runs after each test body, when its local pointers are gone. A
// reference that the tested code fails to release therefore fails the test, even where the body
// checks nothing about it.
class SessionCodeTest : public testsupport::PlatformTest {
protected:
    void TearDown() override { EXPECT_EQ(0, platform::LiveComObjectCount()); }
};

// Files of the temporary folder whose names start with the prefix.
int TempFilesWithPrefix(const std::u16string& prefix)
{
    // The folder path ends with a separator, so the prefix can follow directly. The first search
    // call already delivers a match, hence counting before asking for the next; no match gives an
    // invalid handle and zero.
    WCHAR folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::u16string(folder) + prefix + u"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count;
    while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

TEST_F(SessionCodeTest, TempFileLivesFromCreateToClose)
{
    CComPtr<fakes::FakeFirewall> firewall = fakes::FakeFirewall::Make();
    TempFile file;
    OVERLAPPED overlapped{};
    EXPECT_EQ(E_INVALIDARG, file.Write(&overlapped, "FTP_FAKE", 8));
    EXPECT_EQ(0u, file.Count());
    // Create takes over one reference to the firewall, so the test adds one before each call. This
    // holds for failing calls too, or the count in TearDown would stay above zero.
    firewall->AddRef();
    ASSERT_EQ(S_OK, file.Create(firewall, u"isf"));
    EXPECT_EQ(1u, firewall->hooked.size());
    EXPECT_EQ(1, TempFilesWithPrefix(u"isf"));
    firewall->AddRef();
    EXPECT_EQ(E_UNEXPECTED, file.Create(firewall, u"isf"));  // the first stays open
    EXPECT_TRUE(file.IsOpen());
    // Count() is in bytes: three writes of eight make 24. Refused writes, with no open file or
    // with null data, do not add to it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, file.Write(&overlapped, "FTP_FAKE", 8));
    EXPECT_EQ(24u, file.Count());
    EXPECT_EQ(E_INVALIDARG, file.Write(&overlapped, nullptr, 8));
    file.Close();
    EXPECT_EQ(0u, file.Count());
    EXPECT_EQ(0, TempFilesWithPrefix(u"isf"));
}

// The file is made before the hook is tried, so a failed hook has to delete it again and give back
// the reference.
TEST_F(SessionCodeTest, TempFileThatCannotBeHookedIsGone)
{
    CComPtr<fakes::FakeFirewall> firewall = fakes::FakeFirewall::Make();
    firewall->failHook = true;
    TempFile file;
    firewall->AddRef();
    EXPECT_EQ(E_OUTOFMEMORY, file.Create(firewall, u"ist"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(0, TempFilesWithPrefix(u"ist"));
}

// Records its id on Cancel, so a test can see which actions were cancelled and in what order. The
// vector is not owned and must outlive the list holding the action.
class CountedAction : public CComObjectRootEx<CComMultiThreadModel>, public IFWXFirewallAction {
public:
    BEGIN_COM_MAP(CountedAction)
    COM_INTERFACE_ENTRY(IFWXFirewallAction)
    END_COM_MAP()
    HRESULT Cancel() override
    {
        order->push_back(id);
        return answer;
    }
    int id = 0;
    HRESULT answer = S_OK;
    std::vector<int>* order = nullptr;
};

CComPtr<IFWXFirewallAction> MakeAction(int id, std::vector<int>* order, HRESULT answer = S_OK)
{
    CComObject<CountedAction>* object = nullptr;
    // CreateInstance gives an object with no references yet; the returned smart pointer takes the
    // first one.
    CComObject<CountedAction>::CreateInstance(&object);
    object->id = id;
    object->order = order;
    object->answer = answer;
    return CComPtr<IFWXFirewallAction>(object);
}

TEST_F(SessionCodeTest, ActionsListAddsOnceCancelsInKeyOrderAndForgets)
{
    // Declared outside the inner block so it can still be read after the list's destructor has
    // run.
    std::vector<int> cancelled;
    {
        ActionsList list;
        // Keys compare as unsigned: 0x80000000 comes after 0x7FFFFFFF.
        EXPECT_EQ(S_OK, list.Add(MakeAction(3, &cancelled), 0x80000000u, 21));
        // Compared as signed numbers, 0x80000000 would be negative and come first. The second key
        // works the same way: 0x8000 and 0xFFFF are large values.
        EXPECT_EQ(S_OK, list.Add(MakeAction(1, &cancelled), 0x7FFFFFFFu, 0xFFFF));
        // An action the firewall reports as done already cancels quietly.
        EXPECT_EQ(S_OK, list.Add(MakeAction(4, &cancelled, FWX_E_ACTION_DONE), 0x80000000u, 0x8000));
        // The pair of both keys must be unique. Action 9 is refused and never cancelled, and
        // action 3 keeps its place.
        EXPECT_EQ(E_FAIL, list.Add(MakeAction(9, &cancelled), 0x80000000u, 21));
        EXPECT_EQ(3u, list.Count());
        EXPECT_EQ(S_OK, list.Remove(0x01020304u, 21));  // absent: nothing cancelled
        EXPECT_TRUE(cancelled.empty());
        // Removing cancels the action, and its answer that it is already done still counts as
        // success.
        EXPECT_EQ(S_OK, list.Remove(0x80000000u, 0x8000));
        EXPECT_EQ((std::vector<int>{4}), cancelled);
        EXPECT_EQ(S_OK, list.CancelAll());
        // CancelAll follows the keys, not the order of adding: 1 under 0x7FFFFFFF goes before 3
        // under 0x80000000, though 3 was added first.
        EXPECT_EQ((std::vector<int>{4, 1, 3}), cancelled);
        EXPECT_EQ(0u, list.Count());
        EXPECT_EQ(S_OK, list.Add(MakeAction(5, &cancelled), 1, 1));
    }
    // The destructor forgets without cancelling.
    EXPECT_EQ((std::vector<int>{4, 1, 3}), cancelled);
}

TEST_F(SessionCodeTest, StateHistoryKeepsEveryChangeInOrder)
{
    StateHistory history;
    // Taken before the entries are added, so their tick count can be equal but not smaller; the
    // clock is too coarse to demand a larger one.
    const DWORD before = GetTickCount();
    history.add(u"FtpCtrlConstructed", __FILE__, __LINE__);
    history.add(u"FtpCtrlSocketsNotSet", "ControlFilter.cpp", 42);
    ASSERT_EQ(2u, history.records().size());
    EXPECT_EQ(u"FtpCtrlConstructed", history.records()[0].stateName);
    EXPECT_EQ("ControlFilter.cpp", history.records()[1].sourceFile);
    EXPECT_EQ(42, history.records()[1].line);
    EXPECT_GE(history.records()[1].tickCount, before);
}

}  // namespace
