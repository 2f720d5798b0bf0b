#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "CounterLibraryFixture.h"
#include "Platform/Base/Machine.h"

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

namespace {

using countertest::CounterLibrary;

class CounterSectionFile : public testsupport::PlatformTest {
protected:
    std::string file_ = root_ / "run/counters/Stat";
};

// Another process of the account cuts or replaces the backing file while the
// section is mapped: the writer goes on without SIGBUS.
TEST_F(CounterSectionFile, SectionSurvivesItsFileCutOrReplaced)
{
    CounterLibrary library;
    ASSERT_EQ(library.SetCounter(3, 7), S_OK);
    ASSERT_EQ(truncate(file_.c_str(), 0), 0);
    EXPECT_EQ(library.SetCounter(3, 8), S_OK);
    EXPECT_EQ(library.SetCounter64(3, 9), S_OK);
    DWORD sign = 1;
    EXPECT_EQ(library.GetSign(3, &sign), S_OK);
    testsupport::WriteFile(file_ + ".other", "x");
    ASSERT_EQ(rename((file_ + ".other").c_str(), file_.c_str()), 0);
    EXPECT_EQ(library.SetSign(4, 1), S_OK);
    ASSERT_EQ(library.GetSign(4, &sign), S_OK);
    EXPECT_EQ(sign, 1u);
}

// A section file that is a link, or that others may change, is never used:
// the counters are off and the file the link names is left alone.
TEST_F(CounterSectionFile, PlantedOrSharedSectionFileIsNotUsed)
{
    const std::string victim = root_ / "victim";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), file_.c_str()), 0); }},
        {"writable by every account", [&] {
             testsupport::WriteFile(file_, "");
             ASSERT_EQ(chmod(file_.c_str(), 0666), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::MakeFolders(root_ / "run/counters"));
        testsupport::WriteFile(victim, "keep");
        unlink(file_.c_str());
        c.plant();
        {
            CounterLibrary library;
            EXPECT_EQ(library.SetCounter(3, 7), E_FAIL);
        }
        EXPECT_EQ(testsupport::ReadFile(victim), "keep");
    }
}

}  // namespace
