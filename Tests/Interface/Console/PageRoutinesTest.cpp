// What the settings pages compute from what the person typed, case by case:
// the numbers of their edits, the trimmed folders, the updater's folders
// inside the databases folder, and the schedule the update page writes.
#include <gtest/gtest.h>

#include "AntivirusPage.h"
#include "PageControls.h"
#include "UpdatePage.h"

namespace {

using namespace ubraconsole;

TEST(PageNumbers, TheLeadingDigitsAfterWhiteSpaceAndSignAsAnUnsigned32BitNumber)
{
    struct Case {
        std::u16string text;
        ULONG value;
    };
    const Case cases[] = {
        {u"", 0},
        {u"abc", 0},
        {u"42", 42},
        {u"  42", 42},
        {u"\t+42", 42},
        {u"42abc", 42},
        {u"0005", 5},
        // A negative entry is a very large number, which the clamps take to their top.
        {u"-5", 0xFFFFFFFBu},
        {u"-0", 0},
        // Eleven digits overflow a 32-bit signed number: its largest value.
        {u"99999999999", 0x7FFFFFFFu},
        {u"-99999999999", 0x80000000u},
        {u"2147483647", 0x7FFFFFFFu},
        {u"2147483648", 0x7FFFFFFFu},
        {u"- 5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Narrow(c.text));
        EXPECT_EQ(NumberOfText(c.text), c.value);
    }
}

TEST(PageTexts, WhiteSpaceIsCutAtBothEndsOnly)
{
    EXPECT_EQ(Trimmed(u"  c:\\ubra bases \t\n"), u"c:\\ubra bases");
    EXPECT_EQ(Trimmed(u" \t "), u"");
    EXPECT_EQ(Trimmed(u"x"), u"x");
}

TEST(UpdaterFolders, OneTrailingSeparatorOfEachKindIsDroppedBeforeTheLeafIsAdded)
{
    struct Case {
        std::u16string bases;
        std::u16string backup;
    };
    const Case cases[] = {
        {u"c:\\ubra\\bases", u"c:\\ubra\\bases\\bak"},
        {u"c:\\ubra\\bases\\", u"c:\\ubra\\bases\\bak"},
        {u"c:\\ubra\\bases/", u"c:\\ubra\\bases\\bak"},
        {u"c:\\ubra\\bases/\\", u"c:\\ubra\\bases\\bak"},
        // Only one of each: what is left stays.
        {u"c:\\ubra\\bases\\\\", u"c:\\ubra\\bases\\\\bak"},
        {u"", u"\\bak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::Narrow(c.bases));
        EXPECT_EQ(UpdaterFolderIn(c.bases, u"bak"), c.backup);
    }
    EXPECT_EQ(UpdaterFolderIn(u"c:\\ubra\\bases\\", u"tmp"), u"c:\\ubra\\bases\\tmp");
}

FILETIME Time(DWORD low) { return FILETIME{low, 0x01DB0000}; }

TEST(UpdateSchedule, TheUpdateItemIsSetInPlaceOrAppendedAndTheOthersStayAsTheyWere)
{
    SchedulePageValues values;
    values.enabled = true;
    values.periodDays = 3;
    values.time = {4, 30};
    values.useSecondTime = false;
    values.secondTime = {22, 15};
    const FILETIME now = Time(777);

    // No item of the update task: one is appended, starting now; the second
    // time repeats the first when there is none.
    ScheduleItemT other{};
    other.taskID = 7;
    other.periodDays = 9;
    std::vector<ScheduleItemT> items = ScheduleWithUpdateItem({other}, values, now);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].taskID, 7u);
    EXPECT_EQ(items[0].periodDays, 9u);
    EXPECT_EQ(items[1].taskID, 1u);
    EXPECT_TRUE(items[1].enabled);
    EXPECT_EQ(items[1].startTime.dwLowDateTime, now.dwLowDateTime);
    EXPECT_EQ(items[1].periodDays, 3u);
    EXPECT_EQ(items[1].time.hour, 4);
    EXPECT_EQ(items[1].time.minute, 30);
    EXPECT_FALSE(items[1].useSecondTime);
    EXPECT_EQ(items[1].secondTime.hour, 4);
    EXPECT_EQ(items[1].secondTime.minute, 30);

    // The first item of the task is the one set; it keeps its start.
    ScheduleItemT update{};
    update.taskID = 1;
    update.startTime = Time(5);
    ScheduleItemT second = update;
    second.startTime = Time(6);
    values.useSecondTime = true;
    items = ScheduleWithUpdateItem({other, update, second}, values, now);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].startTime.dwLowDateTime, 5u);
    EXPECT_TRUE(items[1].useSecondTime);
    EXPECT_EQ(items[1].secondTime.hour, 22);
    EXPECT_EQ(items[2].startTime.dwLowDateTime, 6u);
    EXPECT_EQ(items[2].periodDays, 0u);
}

}  // namespace
