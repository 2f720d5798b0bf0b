/*
 * Tests the owning handle wrapper in two ways. ScopedHandleTest uses it with a made-up int handle
 * whose traits record every close in one shared list, so the order and number of closes can be
 * compared exactly. PlatformKinds then runs the real owners of handles, keys, strings and task
 * memory, and checks that the matching live count returns to its earlier value once the owner is
 * gone.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

// A kind whose closes are counted: every value must be closed exactly once.
struct CountedTraits {
    using Handle = int;
    // One list serves the whole process because Close is static and has no object to record into.
    // SetUp must clear it, or closes from an earlier test would show up in the next.
    static std::vector<int>& closed()
    {
        static std::vector<int> values;
        return values;
    }
    static int Invalid() { return 0; }
    // Zero means "nothing held" for this kind, so tests must use other numbers for values whose
    // close they expect.
    static bool IsValid(int value) { return value != 0; }
    static void Close(int value) { closed().push_back(value); }
};
using Counted = platform::ScopedHandle<CountedTraits>;

class ScopedHandleTest : public ::testing::Test {
protected:
    void SetUp() override { CountedTraits::closed().clear(); }
    const std::vector<int>& closed() const { return CountedTraits::closed(); }
};

TEST_F(ScopedHandleTest, EachValueIsClosedOnceByItsLastOwner)
{
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a) << "a moved-from owner holds nothing";
        EXPECT_EQ(b.get(), 1);
        Counted c(2);
        c = std::move(b);  // 2 closes here, 1 moves on
        EXPECT_EQ(closed(), std::vector<int>({2}));
        c.reset(3);  // 1 closes
        EXPECT_EQ(closed(), std::vector<int>({2, 1}));
        Counted empty;
        EXPECT_FALSE(empty);
        c = std::move(c);  // a self-move keeps the value
        EXPECT_EQ(c.get(), 3);
    }
    // Leaving the scope closes only 3, held by c. The owners a, b and empty hold nothing by then
    // and must add no entry.
    EXPECT_EQ(closed(), std::vector<int>({2, 1, 3}));
}

TEST_F(ScopedHandleTest, ReleaseGivesUpWithoutClosingAndOutClosesFirst)
{
    Counted held(7);
    // Ownership passes to the caller, so 7 never appears in the list of closes below.
    EXPECT_EQ(held.release(), 7);
    EXPECT_FALSE(held);
    held.reset(8);
    // The pointer leads to the owner's own slot, already emptied, so a value written through it is
    // owned at once and the final reset() closes 9.
    int* slot = held.out();
    EXPECT_EQ(closed(), std::vector<int>({8})) << "out() closes what was held";
    EXPECT_EQ(*slot, 0);
    *slot = 9;  // as an API that hands a handle out would
    EXPECT_EQ(held.get(), 9);
    held.reset();
    EXPECT_EQ(closed(), std::vector<int>({8, 9}));
}

// The platform's own kinds: each owner gives back what its live count counts.
struct PlatformKind {
    const char* name;
    // Returns long so that counters of different types can share one table.
    std::function<long()> live;
    std::function<void()> makeAndDrop;
};

class PlatformKinds : public testsupport::PlatformTest, public ::testing::WithParamInterface<PlatformKind> {};

TEST_P(PlatformKinds, TheOwnerClosesWhatItHolds)
{
    // The counts are compared relative to this reading, since the process may already hold other
    // objects. The owners are locals of makeAndDrop and are destroyed when it returns.
    const long before = GetParam().live();
    GetParam().makeAndDrop();
    EXPECT_EQ(GetParam().live(), before) << GetParam().name;
}

// A failed ASSERT leaves only the lambda it stands in, and only a function returning void may use
// one. The owners are still destroyed on that early way out.
const PlatformKind kKinds[] = {
    {"kernel handle", [] { return long(platform::LiveHandleCount()); },
     [] {
         platform::ScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
         ASSERT_TRUE(event);
         // After the move only one owner may close the event; the SetEvent call shows that the
         // handle is still open.
         platform::ScopedKernelHandle moved(std::move(event));
         ASSERT_TRUE(SetEvent(moved.get()));
     }},
    {"invalid file handle", [] { return long(platform::LiveHandleCount()); },
     [] {
         // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so this owner has to
         // treat that value as empty too.
         platform::ScopedKernelHandle file(CreateFileW(u"/nonexistent/folder/file", GENERIC_READ, 0, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
         EXPECT_FALSE(file) << "INVALID_HANDLE_VALUE is nothing to close";
     }},
    {"registry key", [] { return long(platform::LiveHandleCount()); },
     [] {
         platform::ScopedKey key;
         ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\ScopedHandleTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, key.out(), nullptr),
                   LONG(ERROR_SUCCESS));
         ASSERT_TRUE(key);
     }},
    {"BSTR", [] { return platform::LiveBstrCount(); },
     [] {
         platform::ScopedBstr text(SysAllocString(u"held"));
         ASSERT_EQ(SysStringLen(text.get()), 4u);
     }},
    {"task memory", [] { return platform::LiveTaskMemBlocks(); },
     [] {
         platform::ScopedTaskMemory<DWORD> block(static_cast<DWORD*>(CoTaskMemAlloc(16 * sizeof(DWORD))));
         ASSERT_TRUE(block);
         // Writes the last of the 16 elements, which get() must reach as a typed pointer.
         block.get()[15] = 1;
     }},
};

INSTANTIATE_TEST_SUITE_P(Owners, PlatformKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // Test names may not contain spaces, so "registry key" becomes
                             // registry_key. The cast is needed because isalnum is undefined for
                             // negative char values.
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
