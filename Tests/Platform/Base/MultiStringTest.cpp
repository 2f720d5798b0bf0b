// The one reading and writing of REG_MULTI_SZ lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Base/MultiString.h"

namespace {

using Strings = std::vector<std::u16string>;

// The size is passed because building a string from the literal alone would stop at its first NUL.
std::u16string Units(const char16_t* text, size_t size) { return std::u16string(text, size); }

TEST(MultiString, ListsAreReadAsWindowsReadsThem)
{
    struct Case {
        const char* name;
        std::u16string units;
        Strings strings;
    };
    // Reading stops at the first empty string or at the end of the data, whichever comes first. So
    // "a", "", "b" yields only "a", while "a", "bc" without any final NUL still yields both.
    const Case cases[] = {
        {"empty data", u"", {}},
        {"the empty list", Units(u"\0", 1), {}},
        {"the empty list with a spare NUL", Units(u"\0\0", 2), {}},
        {"one", Units(u"one\0\0", 5), {u"one"}},
        {"two", Units(u"a\0bc\0\0", 6), {u"a", u"bc"}},
        {"no final terminator", Units(u"a\0bc\0", 5), {u"a", u"bc"}},
        {"no terminator at all", u"abc", {u"abc"}},
        {"the last string unterminated", Units(u"a\0bc", 4), {u"a", u"bc"}},
        {"an empty string ends the list", Units(u"a\0\0b\0\0", 6), {u"a"}},
        {"a leading empty string is the end", Units(u"\0a\0\0", 4), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::SplitMultiString(c.units), c.strings) << c.name;
    }
}

TEST(MultiString, JoinedListsReadBackAndBytesAreLittleEndian)
{
    // The last string mixes a one-unit character with a surrogate pair, so it counts 3 units, not
    // 2.
    for (const Strings& strings : {Strings{}, Strings{u"x"}, Strings{u"1", u"1847", u"\u0416\U0001F600"}}) {
        const std::u16string units = platform::JoinMultiString(strings);
        // Each string costs its length plus one NUL, and one more NUL ends the list: {"x"} takes 3
        // units and the empty list 1.
        EXPECT_EQ(units.size(), [&] {
            size_t size = 1;
            for (const auto& s : strings) size += s.size() + 1;
            return size;
        }());
        EXPECT_EQ(units.back(), u'\0');
        EXPECT_EQ(platform::SplitMultiString(units), strings);
        const std::vector<BYTE> bytes = platform::JoinMultiStringBytes(strings);
        ASSERT_EQ(bytes.size(), units.size() * 2);
        EXPECT_EQ(platform::SplitMultiString(bytes), strings);
    }
    // U+0416 is stored low byte first as 16 04, followed by two NUL units, one for the string and
    // one for the list.
    EXPECT_EQ(platform::JoinMultiStringBytes({u"\u0416"}), (std::vector<BYTE>{0x16, 0x04, 0, 0, 0, 0}));
    // An odd last byte is no unit.
    EXPECT_EQ(platform::SplitMultiString(std::vector<BYTE>{'a', 0, 'b'}), Strings{u"a"});
}

TEST(MultiString, AListPassedByItsFirstUnitEndsWithItsEmptyString)
{
    // Null gives a view of no units at all, whereas an empty list still has its one NUL.
    EXPECT_EQ(platform::MultiStringView(nullptr), u"");
    EXPECT_EQ(platform::MultiStringView(u""), Units(u"\0", 1));
    // The view must stop after 3 + 1 + 6 + 1 + 1 = 12 units, so "after" stays outside it.
    const char16_t list[] = u"svc\0+group\0\0after";
    EXPECT_EQ(platform::MultiStringView(list), Units(u"svc\0+group\0\0", 12));
    EXPECT_EQ(platform::SplitMultiString(platform::MultiStringView(list)), (Strings{u"svc", u"+group"}));
}

}  // namespace
