// The expiry thread, the counter binding and the history object itself,
// outside COM activation: passes on the real thread, the flush by sign
// through the real counter library, and clear.
#include <gtest/gtest.h>

#include "Common/Codes/ResultCodes.h"
#include "HistoryTestSupport.h"
#include "Kernel/History/Chronex.h"
#include "Kernel/History/HistoryCounters.h"
#include "Kernel/History/HistoryExpiry.h"
#include "Kernel/History/HistoryStore.h"

namespace {

using historytest::Item;

// Long enough for a few one-second ticks on a loaded machine.
constexpr DWORD kTickWaitMs = 10000;

// Returns the ticks left, which addItem writes into userData on HIST_S_FOUND. Asking about an
// absent address stores it, so a second call for the same address would no longer return -1.
LONG LifeOf(IChronex* history, std::u16string_view url)
{
    Item item(url);
    return history->addItem(&item) == HIST_S_FOUND ? item.item.userData : -1;
}

// One more pass than have completed, asked for and waited on.
bool DrivePass(CHistoryExpiry& expiry)
{
    // The target is fixed before the request; read afterwards, the count might already include the
    // requested pass, and the wait would be for one that nobody asked for. A pass started by the
    // timer counts towards the target too.
    const LONG target = expiry.Passes() + 1;
    expiry.RequestPass();
    return expiry.WaitForPasses(target, kTickWaitMs);
}

// Sets up no COM: these tests build the store, the counters and the expiry directly.
class HistoryExpiryTest : public testsupport::PlatformTest {};

TEST_F(HistoryExpiryTest, RequestedPassesOnTheThreadAgeItemsUntilTheyGo)
{
    // Declared, like the store, before the expiry that uses both, so the expiry is destroyed
    // first. The counters stay unbound, so no flush sign plays a part and passes only age the
    // items.
    CHistoryCounters counters;
    CHistoryStore store;
    // A tick far longer than the test: every pass here is one asked for.
    CHistoryExpiry expiry(store, counters, 3600);
    ASSERT_EQ(expiry.Start(), S_OK);
    // Has to be over before the verdict is stored; otherwise this pass could take a tick from it,
    // and the first lookup below would read 98 instead of 99.
    ASSERT_TRUE(expiry.WaitForPasses(1, kTickWaitMs)) << "the first pass runs at once";
    Item verdict(u"http://bad/", historyInfected, u"V");
    ASSERT_EQ(store.AddItem(&verdict), HIST_S_ADDED);
    // With a life of 100 the loop runs 99 passes and reads 99 down to 1. The pass after the loop
    // is the hundredth and removes the item.
    for (LONG left = CHistoryStore::kLifeTicks - 1; left >= 1; --left) {
        ASSERT_TRUE(DrivePass(expiry));
        Item lookup(u"http://bad/");
        ASSERT_EQ(store.AddItem(&lookup), HIST_S_FOUND) << left;
        ASSERT_EQ(lookup.item.userData, left);
    }
    ASSERT_TRUE(DrivePass(expiry));
    EXPECT_EQ(store.Size(), 0u);
    expiry.Stop();
    EXPECT_FALSE(expiry.IsRunning());
    // Read after Stop, when the count should no longer move; the short wait below is expected to
    // run out.
    const LONG passes = expiry.Passes();
    expiry.RequestPass();
    EXPECT_FALSE(expiry.WaitForPasses(passes + 1, 100)) << "no pass after the stop";
    expiry.Stop();  // a second stop is harmless
}

TEST_F(HistoryExpiryTest, FlushSignEmptiesTheHistoryWithinATickForAsLongAsItStays)
{
    historytest::RegisteredCounters library;
    CHistoryCounters counters;
    // Binding comes after the library's registration and before Start, so the thread's first pass
    // already sees bound counters.
    counters.Bind();
    ASSERT_TRUE(counters.IsBound());
    CHistoryStore store;
    CHistoryExpiry expiry(store, counters);
    ASSERT_EQ(expiry.Start(), S_OK);
    for (const char16_t* url : {u"http://1/", u"http://2/", u"http://3/"}) {
        Item item(url, historyInfected);
        store.AddItem(&item);
    }
    // A full pass with the sign unset leaves all three items in place, so the emptying below can
    // only come from the sign.
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 1, kTickWaitMs));
    EXPECT_EQ(store.Size(), 3u);

    ASSERT_EQ(library.SetSign(CHistoryCounters::kFlushSignSlot, CHistoryCounters::kFlushSignValue), S_OK);
    // The pass under way may have read the sign before it was set; the next
    // one, a tick later at most, has not.
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 2, kTickWaitMs));
    EXPECT_EQ(store.Size(), 0u);
    Item during(u"http://4/", historyClean);
    ASSERT_EQ(store.AddItem(&during), HIST_S_ADDED);
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 1, kTickWaitMs));
    EXPECT_EQ(store.Size(), 0u) << "emptied again on every pass while the sign stays";

    // Taking the sign back is followed by a wait for one pass, because a pass under way may have
    // read the old value and would still empty the store.
    ASSERT_EQ(library.SetSign(CHistoryCounters::kFlushSignSlot, 0), S_OK);
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 1, kTickWaitMs));
    Item after(u"http://5/", historyClean);
    ASSERT_EQ(store.AddItem(&after), HIST_S_ADDED);
    // Two passes cost the new item some life but must not remove it.
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 2, kTickWaitMs));
    EXPECT_EQ(store.Size(), 1u);
}

TEST_F(HistoryExpiryTest, OtherSignValuesDoNotFlush)
{
    historytest::RegisteredCounters library;
    CHistoryCounters counters;
    counters.Bind();
    CHistoryStore store;
    // The sign must match exactly: a check for any value other than zero would already fail on the
    // first of these.
    for (DWORD value : {1u, 99u, 101u}) {
        ASSERT_EQ(library.SetSign(CHistoryCounters::kFlushSignSlot, value), S_OK);
        EXPECT_FALSE(counters.FlushRequested()) << value;
    }
    // Only slot 1's sign counts.
    ASSERT_EQ(library.SetSign(2, CHistoryCounters::kFlushSignValue), S_OK);
    EXPECT_FALSE(counters.FlushRequested());
    // The counterpart to the refusals above: it proves that the counters are bound and that the
    // false answers came from the values.
    ASSERT_EQ(library.SetSign(CHistoryCounters::kFlushSignSlot, CHistoryCounters::kFlushSignValue), S_OK);
    EXPECT_TRUE(counters.FlushRequested());
}

TEST_F(HistoryExpiryTest, UnregisteredCounterLibraryIsNotLoadedAndNeverFlushes)
{
    // The key names the library, but its registration is not complete.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, historytest::kPerformanceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Names the library as a full registration would, leaving the status value below to hold Bind
    // back.
    const std::u16string library = platform::Widen(testsupport::LibraryPath("libubracounters.so"));
    const DWORD status = 0;
    // The size of REG_SZ data is given in bytes and includes the terminator, hence the extra
    // character.
    RegSetValueExW(key, u"Library", 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>((library.size() + 1) * sizeof(char16_t)));
    RegSetValueExW(key, u"Registry status", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&status), sizeof status);
    RegCloseKey(key);

    CHistoryCounters counters;
    counters.Bind();
    EXPECT_FALSE(counters.IsBound());
    for (const platform::ModuleInfo& module : platform::LiveModules())
        EXPECT_EQ(module.path.find("ubracounters"), std::string::npos) << module.path;
    // Unbound counters accept the call and do nothing, so a caller need not ask IsBound first.
    // Reading a sign likewise gives 0, which is no flush.
    counters.CountUpdate();
    EXPECT_EQ(counters.UpdateCount(), 0) << "no count without the library";
    EXPECT_EQ(counters.ReadSign(CHistoryCounters::kFlushSignSlot), 0u);
}

// Holds the CComObject itself, which gives the tests Store() and Expiry() besides the calls a
// client makes.
class ChronexObjectTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CComObject<CChronex>* object = nullptr;
        ASSERT_EQ(CComObject<CChronex>::CreateInstance(&object), S_OK);
        // CreateInstance hands back an object with a reference count of zero; this assignment
        // takes the first reference, and releasing chronex_ destroys the object.
        chronex_ = object;
    }
    void TearDown() override
    {
        // Released by hand because the member would otherwise outlive CoUninitialize. Releasing an
        // empty pointer does nothing, so a test may have let go of the object already.
        chronex_.Release();
        CoUninitialize();
    }

    CComPtr<CComObject<CChronex>> chronex_;
};

TEST_F(ChronexObjectTest, ClearEmptiesTheHistoryButExpiryGoesOn)
{
    ASSERT_EQ(chronex_->create(), S_OK);
    Item before(u"http://before/", historyInfected, u"V");
    ASSERT_EQ(chronex_->addItem(&before), HIST_S_ADDED);
    ASSERT_EQ(chronex_->clear(), S_OK);
    EXPECT_EQ(LifeOf(chronex_, u"http://before/"), -1);

    Item after(u"http://after/", historyInfected, u"V");
    ASSERT_EQ(chronex_->addItem(&after), HIST_S_ADDED);
    CHistoryExpiry& expiry = chronex_->Expiry();
    EXPECT_TRUE(expiry.IsRunning());
    // 101 passes for a life of 100: the extra one allows for a pass that was already under way
    // when the verdict was stored. Passes of the object's own timer only make the item go sooner.
    for (int i = 0; i < CHistoryStore::kLifeTicks + 1; ++i) ASSERT_TRUE(DrivePass(expiry));
    EXPECT_EQ(LifeOf(chronex_, u"http://after/"), -1) << "a verdict recorded after clear still expires";
}

TEST_F(ChronexObjectTest, NullItemIsRefused)
{
    EXPECT_EQ(chronex_->addItem(nullptr), E_FAIL);
    EXPECT_EQ(chronex_->Store().Size(), 0u);
}

TEST_F(ChronexObjectTest, FlushSignThroughTheCounterLibraryEmptiesTheObjectsHistory)
{
    // A history made after the counters were registered binds to them.
    chronex_.Release();
    historytest::RegisteredCounters library;
    // A second object is needed because the one from SetUp was made without the library and has no
    // counters to read the sign from.
    CComObject<CChronex>* object = nullptr;
    ASSERT_EQ(CComObject<CChronex>::CreateInstance(&object), S_OK);
    chronex_ = object;
    Item verdict(u"http://bad/", historyInfected, u"V");
    ASSERT_EQ(chronex_->addItem(&verdict), HIST_S_ADDED);
    ASSERT_EQ(library.SetSign(CHistoryCounters::kFlushSignSlot, CHistoryCounters::kFlushSignValue), S_OK);
    CHistoryExpiry& expiry = chronex_->Expiry();
    // Two passes, as the one under way may have read the sign before it was set.
    ASSERT_TRUE(expiry.WaitForPasses(expiry.Passes() + 2, kTickWaitMs));
    EXPECT_EQ(LifeOf(chronex_, u"http://bad/"), -1);
    chronex_.Release();  // before the library goes
}

}  // namespace
