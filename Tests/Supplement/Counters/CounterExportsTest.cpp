#include <gtest/gtest.h>

#include "CounterLibraryFixture.h"

namespace {

using countertest::CounterLibrary;

class CounterExports : public testsupport::PlatformTest {};

TEST_F(CounterExports, SlotsOutsideOneToSixtyFourAreRefused)
{
    CounterLibrary library;
    struct Case {
        DWORD slot;
        HRESULT expected;
    } cases[] = {{0, E_FAIL}, {1, S_OK}, {64, S_OK}, {65, E_FAIL}, {0xFFFFFFFF, E_FAIL}};
    for (const Case& c : cases) {
        EXPECT_EQ(library.SetCounter(c.slot, 7), c.expected) << c.slot;
        EXPECT_EQ(library.SetCounter64(c.slot, 7), c.expected) << c.slot;
        EXPECT_EQ(library.SetSign(c.slot, 7), c.expected) << c.slot;
        DWORD sign = 0;
        EXPECT_EQ(library.GetSign(c.slot, &sign), c.expected) << c.slot;
    }
    EXPECT_EQ(library.GetSign(1, nullptr), E_FAIL);
}

TEST_F(CounterExports, SignIsReadBack)
{
    CounterLibrary library;
    ASSERT_EQ(library.SetSign(1, 100), S_OK);
    DWORD sign = 0;
    ASSERT_EQ(library.GetSign(1, &sign), S_OK);
    EXPECT_EQ(sign, 100u);
}

TEST_F(CounterExports, SectionStartsAtZeroAndIsLostWithItsLastUser)
{
    {
        CounterLibrary library;
        DWORD sign = 1;
        ASSERT_EQ(library.GetSign(5, &sign), S_OK);
        EXPECT_EQ(sign, 0u);
        ASSERT_EQ(library.SetSign(5, 42), S_OK);
    }
    // The library is unloaded here (it was the only user): a new first user
    // sees a zeroed section again.
    CounterLibrary again;
    DWORD sign = 1;
    ASSERT_EQ(again.GetSign(5, &sign), S_OK);
    EXPECT_EQ(sign, 0u);
}

}  // namespace
