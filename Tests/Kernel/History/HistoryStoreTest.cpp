// The store on a clock that the test moves: each Tick() is one second of the
// expiry thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "HistoryTestSupport.h"
#include "Kernel/History/HistoryStore.h"

namespace {

using historytest::Item;

// Every test gets a new, empty store with no expiry thread beside it, so life passes only when the
// test calls Tick.
class HistoryStoreTest : public ::testing::Test {
protected:
    // The item and its strings are freed on return, so what later lookups find must be the store's
    // own copy. With historyUnknown on a known address this is a lookup, not a record.
    HRESULT Record(std::u16string_view url, HistoryStatusT status, const char16_t* virusName = nullptr)
    {
        Item item(url, status, virusName);
        return store_.AddItem(&item);
    }
    // The remaining life of a stored address, or -1 when the lookup found
    // nothing (and so stored it).
    LONG LifeOf(std::u16string_view url)
    {
        Item item(url);
        // On HIST_S_FOUND the store has written the remaining ticks into userData.
        return store_.AddItem(&item) == HIST_S_FOUND ? item.item.userData : -1;
    }
    void Tick(int count)
    {
        // The argument false makes an ordinary pass that takes one tick from each item; true would
        // empty the store.
        for (int i = 0; i < count; ++i) store_.Tick(false);
    }

    CHistoryStore store_;
};

TEST_F(HistoryStoreTest, FirstTouchStoresTheItemWithFullLifeWhateverItsStatus)
{
    const HistoryStatusT statuses[] = {historyUnknown, historyInfected, historyCurred, historyCorrupted, historyClean};
    for (HistoryStatusT status : statuses) {
        SCOPED_TRACE(static_cast<int>(status));
        // A separate address for each status, "a" plus its value, so every round is a first touch
        // and the store ends with five items.
        const std::u16string url = u"http://host/" + std::u16string(1, u'a' + status);
        Item first(url, status, u"EICAR-Test");
        // A value that must be neither used nor overwritten: the stored item starts with the full
        // life, as the lookup below shows, and the caller keeps its 7.
        first.item.userData = 7;
        // Read just before the call, so the stamp that AddItem writes into the caller's item can
        // be bracketed between two clock readings.
        const ULONGLONG before = historytest::NowTicks();
        ASSERT_EQ(store_.AddItem(&first), HIST_S_ADDED);
        const ULONGLONG stamped = historytest::Ticks(first.item.timestamp);
        EXPECT_GE(stamped, before);
        EXPECT_LE(stamped, historytest::NowTicks());
        EXPECT_EQ(first.item.userData, 7) << "the caller's life value is not touched";

        Item lookup(url);
        ASSERT_EQ(store_.AddItem(&lookup), HIST_S_FOUND);
        EXPECT_EQ(lookup.item.status, status);
        EXPECT_EQ(lookup.virusName(), u"EICAR-Test");
        EXPECT_EQ(lookup.url(), url);
        EXPECT_EQ(lookup.item.userData, CHistoryStore::kLifeTicks);
        // Only a lower bound: a lookup's stamp may equal the time of storing or be later, but not
        // earlier.
        EXPECT_GE(historytest::Ticks(lookup.item.timestamp), stamped);
    }
    EXPECT_EQ(store_.Size(), 5u);
}

TEST_F(HistoryStoreTest, UnknownAddressLookedUpIsStoredAsUnknown)
{
    Item first(u"http://new/");
    ASSERT_EQ(store_.AddItem(&first), HIST_S_ADDED);
    Item second(u"http://new/");
    ASSERT_EQ(store_.AddItem(&second), HIST_S_FOUND);
    EXPECT_EQ(second.item.status, historyUnknown);
    // No name is a null pointer here, not an empty string.
    EXPECT_EQ(second.item.virusName, nullptr);
    EXPECT_EQ(second.item.userData, CHistoryStore::kLifeTicks);
}

TEST_F(HistoryStoreTest, VerdictRecordedIsFoundWithItsVirusNameAndLifeLeft)
{
    ASSERT_EQ(Record(u"http://bad/x.exe", historyInfected, u"Trojan.Win32.Foo"), HIST_S_ADDED);
    Tick(30);
    Item lookup(u"http://bad/x.exe");
    ASSERT_EQ(store_.AddItem(&lookup), HIST_S_FOUND);
    EXPECT_EQ(lookup.item.status, historyInfected);
    EXPECT_EQ(lookup.virusName(), u"Trojan.Win32.Foo");
    // 100 ticks of life less the 30 that have passed.
    EXPECT_EQ(lookup.item.userData, 70);
}

TEST_F(HistoryStoreTest, LookupsDoNotRenewLifeAndTheItemGoesAfterItsHundredTicks)
{
    ASSERT_EQ(Record(u"http://bad/", historyInfected, u"V"), HIST_S_ADDED);
    // Reads 100, 99 and so on down to 1, with a tick after each reading. If a lookup renewed the
    // life, the second reading would already be 100 again instead of 99.
    for (LONG left = CHistoryStore::kLifeTicks; left >= 1; --left) {
        ASSERT_EQ(LifeOf(u"http://bad/"), left);
        Tick(1);
    }
    // Gone: the lookup stores the address anew, as unknown.
    Item after(u"http://bad/");
    ASSERT_EQ(store_.AddItem(&after), HIST_S_ADDED);
    Item again(u"http://bad/");
    ASSERT_EQ(store_.AddItem(&again), HIST_S_FOUND);
    // The old verdict and its name are gone for good; only the lookup's own empty item is left.
    EXPECT_EQ(again.item.status, historyUnknown);
    EXPECT_EQ(again.item.virusName, nullptr);
}

TEST_F(HistoryStoreTest, UpdateReplacesTheItemAndRenewsItsLife)
{
    ASSERT_EQ(Record(u"http://site/", historyUnknown), HIST_S_ADDED);
    // Leaves 40 ticks, so the full 100 read after the update can only come from a renewal.
    Tick(60);
    Item verdict(u"http://site/", historyInfected, u"Worm.X");
    // As on a first touch, the caller's life value is neither stored nor changed.
    verdict.item.userData = 3;
    const ULONGLONG before = historytest::NowTicks();
    ASSERT_EQ(store_.AddItem(&verdict), HIST_S_UPDATED);
    EXPECT_GE(historytest::Ticks(verdict.item.timestamp), before);
    EXPECT_EQ(verdict.item.userData, 3);

    Item lookup(u"http://site/");
    ASSERT_EQ(store_.AddItem(&lookup), HIST_S_FOUND);
    EXPECT_EQ(lookup.item.status, historyInfected);
    EXPECT_EQ(lookup.virusName(), u"Worm.X");
    EXPECT_EQ(lookup.item.userData, CHistoryStore::kLifeTicks);

    // A later verdict without a virus name drops the old one.
    ASSERT_EQ(Record(u"http://site/", historyClean), HIST_S_UPDATED);
    // 99 ticks bring the item to its last one, and the single tick further down removes it. The
    // size is checked there because a lookup would store the address again.
    Tick(CHistoryStore::kLifeTicks - 1);
    Item clean(u"http://site/");
    ASSERT_EQ(store_.AddItem(&clean), HIST_S_FOUND);
    EXPECT_EQ(clean.item.status, historyClean);
    EXPECT_EQ(clean.item.virusName, nullptr);
    EXPECT_EQ(clean.item.userData, 1);
    Tick(1);
    EXPECT_EQ(store_.Size(), 0u);
}

TEST_F(HistoryStoreTest, KeysAreComparedExactly)
{
    struct Case {
        const char16_t* stored;
        std::u16string_view lookedUp;
        bool same;
    };
    // Letter case, a trailing slash and the two Unicode spellings of the same accented letter each
    // make a different key: nothing is folded or normalised. The identical pair shows that a match
    // is possible at all.
    const Case cases[] = {
        {u"http://Host/a", u"http://host/a", false},
        {u"http://host/a", u"http://host/a/", false},
        {u"http://host/a", u"http://host/a", true},
        {nullptr, u"", true},  // a null url is the empty text
        {u"http://host/\u00e9", u"http://host/e\u0301", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? platform::Narrow(c.stored) : "(null)");
        // A store for each case, so that an address left by one cannot be found by the next.
        CHistoryStore store;
        // A bare structure instead of the Item helper, so that the url can be a true null pointer.
        HistoryItemT item{};
        item.url = c.stored ? SysAllocString(c.stored) : nullptr;
        item.status = historyInfected;
        ASSERT_EQ(store.AddItem(&item), HIST_S_ADDED);
        // Freed before the lookup: the key has to be the store's own copy. SysFreeString accepts
        // null, which one case passes.
        SysFreeString(item.url);
        Item lookup(c.lookedUp);
        EXPECT_EQ(store.AddItem(&lookup), c.same ? HIST_S_FOUND : HIST_S_ADDED);
        // When the lookup finds nothing, the caller's status stays at historyUnknown.
        EXPECT_EQ(lookup.item.status, c.same ? historyInfected : historyUnknown);
    }
}

TEST_F(HistoryStoreTest, KeyWithEmbeddedNullIsKeptWhole)
{
    // The length is given because a constructor without it would stop at the null: 9 characters of
    // address, the null and 4 of "tail" make 14.
    const std::u16string withNull(u"http://a/\0tail", 14);
    ASSERT_EQ(Record(withNull, historyInfected), HIST_S_ADDED);
    // A key cut at the null would be found here. The call also stores the short address as an item
    // of its own, beside the long one.
    EXPECT_EQ(LifeOf(u"http://a/"), -1);
    Item lookup(withNull);
    ASSERT_EQ(store_.AddItem(&lookup), HIST_S_FOUND);
    EXPECT_EQ(lookup.url(), withNull);
}

TEST_F(HistoryStoreTest, NullItemIsRefusedAndChangesNothing)
{
    ASSERT_EQ(Record(u"http://a/", historyClean), HIST_S_ADDED);
    EXPECT_EQ(store_.AddItem(nullptr), E_FAIL);
    EXPECT_EQ(store_.Size(), 1u);
}

TEST_F(HistoryStoreTest, StoredStringsAreTheStoresOwnCopies)
{
    {
        Item verdict(u"http://a/", historyInfected, u"Virus");
        ASSERT_EQ(store_.AddItem(&verdict), HIST_S_ADDED);
        // Spoils the caller's copy after the call, so a store that had kept the pointer would
        // return "Xirus".
        verdict.item.virusName[0] = u'X';  // the caller's string, then freed
    }
    Item first(u"http://a/");
    ASSERT_EQ(store_.AddItem(&first), HIST_S_FOUND);
    EXPECT_EQ(first.virusName(), u"Virus");
    // The lookup's strings belong to the caller: changing them leaves the
    // stored ones alone.
    first.item.virusName[0] = u'Y';
    Item second(u"http://a/");
    ASSERT_EQ(store_.AddItem(&second), HIST_S_FOUND);
    EXPECT_EQ(second.virusName(), u"Virus");
    // Both items are still alive, so different pointers prove two allocations; had the first been
    // freed, its address could have been used again.
    EXPECT_NE(second.item.virusName, first.item.virusName);
}

TEST_F(HistoryStoreTest, FlushPassAndClearEmptyEverything)
{
    for (const char16_t* url : {u"http://1/", u"http://2/", u"http://3/"}) Record(url, historyClean);
    // Tick returns the number of items it removed, here all three although none had used up its
    // life.
    EXPECT_EQ(store_.Tick(true), 3u);
    EXPECT_EQ(store_.Size(), 0u);
    for (const char16_t* url : {u"http://1/", u"http://2/"}) Record(url, historyClean);
    store_.Clear();
    EXPECT_EQ(store_.Size(), 0u);
    // The address is gone to callers as well; the call stores it anew, which is why the size is
    // checked first.
    EXPECT_EQ(LifeOf(u"http://1/"), -1);
}

TEST_F(HistoryStoreTest, ItemsExpireEachOnItsOwnClock)
{
    // The old item is stored at tick 0 and the young one at tick 50. After 100 ticks the first has
    // used up its life and the second has 50 left.
    Record(u"http://old/", historyClean);
    Tick(50);
    Record(u"http://young/", historyClean);
    Tick(50);
    EXPECT_EQ(LifeOf(u"http://old/"), -1);
    EXPECT_EQ(LifeOf(u"http://young/"), 50);
}

TEST_F(HistoryStoreTest, ManyAddressesAreAllKeptAndAllExpireTogether)
{
    // Enough to make every part of the store grow several times over.
    constexpr int kCount = 20000;
    // The path holds the index itself, so all 20000 addresses differ; the host repeats every 97,
    // which gives many keys a common beginning.
    auto url = [](int i) { return u"http://host" + platform::Widen(std::to_string(i % 97)) + u"/" +
                                  platform::Widen(std::to_string(i)); };
    for (int i = 0; i < kCount; ++i) {
        // Every third address is infected and named "V", the others are clean and without a name,
        // so the check below would notice items that had changed places.
        ASSERT_EQ(Record(url(i), i % 3 ? historyClean : historyInfected, i % 3 ? nullptr : u"V"), HIST_S_ADDED) << i;
    }
    EXPECT_EQ(store_.Size(), static_cast<size_t>(kCount));
    // Leaves each item one tick. The lookups that follow do not renew it, so the single pass at
    // the end has to remove all 20000 at once.
    Tick(CHistoryStore::kLifeTicks - 1);
    for (int i = 0; i < kCount; ++i) {
        Item lookup(url(i));
        ASSERT_EQ(store_.AddItem(&lookup), HIST_S_FOUND) << i;
        ASSERT_EQ(lookup.item.status, i % 3 ? historyClean : historyInfected) << i;
        ASSERT_EQ(lookup.virusName(), i % 3 ? u"" : u"V") << i;
        ASSERT_EQ(lookup.item.userData, 1) << i;
    }
    EXPECT_EQ(store_.Tick(false), static_cast<size_t>(kCount));
    EXPECT_EQ(store_.Size(), 0u);
}

// Callers on many threads at once, on the same few addresses, with passes
// running beside them: each address stays one item, every lookup hands back
// a verdict that was recorded for it (a virus name only with an infected
// status), and no string is lost or freed twice.
TEST_F(HistoryStoreTest, ConcurrentCallersOnTheSameAddressesKeepOneItemEach)
{
    constexpr int kAddresses = 40;
    constexpr int kThreads = 8;
    constexpr int kCalls = 4000;
    // Taken before any string of this test exists. After Clear the count must be back at this
    // value: a leaked string would leave it higher.
    const long strings = platform::LiveBstrCount();
    auto url = [](int i) { return u"http://shared/" + platform::Widen(std::to_string(i)); };
    auto name = [](int i) { return u"Virus." + platform::Widen(std::to_string(i)); };
    // Threads only count their mismatches here; the test makes its assertions after they have been
    // joined.
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::thread ticking([&] {
        // Fewer passes than an item lives: nothing expires.
        for (int pass = 0; pass < CHistoryStore::kLifeTicks / 2 && !done; ++pass) {
            store_.Tick(false);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            for (int call = 0; call < kCalls; ++call) {
                // 7 and 40 share no factor, so 40 calls in a row take a thread through every
                // address once, and 4000 calls go round 100 times. Adding t starts the threads at
                // different addresses.
                const int address = (call * 7 + t) % kAddresses;
                // Of four calls in a row, one records an infection, one a clean result and two are
                // lookups.
                const int kind = (call + t) % 4;
                if (kind == 0) {
                    const std::u16string virus = name(address);
                    Item verdict(url(address), historyInfected, virus.c_str());
                    const HRESULT hr = store_.AddItem(&verdict);
                    // Which of the two it is depends on whether another thread touched the address
                    // first. HIST_S_FOUND would mean that a verdict was treated as a lookup.
                    if (hr != HIST_S_ADDED && hr != HIST_S_UPDATED) ++wrong;
                } else if (kind == 1) {
                    Item verdict(url(address), historyClean);
                    const HRESULT hr = store_.AddItem(&verdict);
                    if (hr != HIST_S_ADDED && hr != HIST_S_UPDATED) ++wrong;
                } else {
                    Item lookup(url(address));
                    const HRESULT hr = store_.AddItem(&lookup);
                    if (hr != HIST_S_ADDED && hr != HIST_S_FOUND) ++wrong;
                    if (lookup.url() != url(address)) ++wrong;
                    const bool named = lookup.item.virusName != nullptr;
                    // Status and name must come from the same verdict. An address first stored by
                    // a lookup is unknown and has no name, which fits the rule too.
                    if (named != (lookup.item.status == historyInfected)) ++wrong;
                    if (named && lookup.virusName() != name(address)) ++wrong;
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    // Set only after the callers have finished, so passes may run beside them to the end; the
    // ticking thread stops earlier if it has used up its passes.
    done = true;
    ticking.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(store_.Size(), static_cast<size_t>(kAddresses));
    // Frees the strings that the store still owns, so that the count compared next covers
    // everything the test allocated.
    store_.Clear();
    EXPECT_EQ(platform::LiveBstrCount(), strings);
}

}  // namespace
