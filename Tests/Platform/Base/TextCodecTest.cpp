// The one codec of the quoted texts and times that the registry's file and the
// settings file write: every UTF-16 sequence and every tick comes back, and
// what a person could mistype is refused with its reason.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Base/TextCodec.h"

namespace {

using platform::text::FileTimeText;
using platform::text::ParseFileTimeText;
using platform::text::Quoted;
using platform::text::QuotedEnd;
using platform::text::Unquote;

// text is the UTF-16 value in memory; written is the expected UTF-8 form with its surrounding
// quotes.
struct QuotedCase {
    const char* name;
    std::u16string text;
    std::string written;
};

class QuotedTexts : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTexts, AreWrittenAsTheFilesShowThemAndComeBackUnchanged)
{
    const QuotedCase& c = GetParam();
    const std::string written = Quoted(c.text);
    EXPECT_EQ(written, c.written);
    // QuotedEnd gives the index just past the closing quote, which here is the whole length of
    // written; the added tail must not be taken in.
    ASSERT_EQ(QuotedEnd(written + " tail", 0), written.size());
    std::u16string back;
    std::string reason;
    // Unquote takes the body without its quotes, so one character is cut from each end.
    ASSERT_TRUE(Unquote(std::string_view(written).substr(1, written.size() - 2), back, &reason)) << reason;
    EXPECT_EQ(back, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedTexts,
    ::testing::Values(QuotedCase{"Empty", u"", "\"\""}, QuotedCase{"Plain", u"Ubrasvc", "\"Ubrasvc\""},
                      QuotedCase{"Escapes", u"a\"b\\c\nd\re\tf", "\"a\\\"b\\\\c\\nd\\re\\tf\""},
                      QuotedCase{"OtherControlsAndDel", std::u16string(u"\0\x1F\x7F", 3), "\"\\u0000\\u001F\\u007F\""},
                      QuotedCase{"BeyondAscii", u"r\u00e9seau \u0416", "\"r\xc3\xa9seau \xd0\x96\""},
                      QuotedCase{"SurrogatePair", u"\U0001F600", "\"\xf0\x9f\x98\x80\""},
                      QuotedCase{"LoneSurrogates", std::u16string{char16_t(0xD83D), u'x', char16_t(0xDC80)},
                                 "\"\\uD83Dx\\uDC80\""},
                      QuotedCase{"PairReversed", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
                                 "\"\\uDE00\\uD83D\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotedText, EscapesAreReadInEitherCase)
{
    std::u16string back;
    // Quoted writes upper-case digits, but a file edited by hand may hold either case.
    ASSERT_TRUE(Unquote("\\u00e9\\u00E9", back));
    EXPECT_EQ(back, u"\u00e9\u00e9");
}

TEST(QuotedText, MistakesAreRefusedWithTheirReason)
{
    struct Mistake {
        std::string body;
        std::string reason;
    };
    const Mistake mistakes[] = {
        {"a\"b", "a double quote inside a text must be written \\\""},
        {"ends\\", "a text ends with a lone backslash (write \\\\ for one)"},
        {"\\u12", "\\u needs four hex digits"},
        {"\\u12G4", "\\u needs four hex digits"},
        {"\\q", "unknown escape in a text (use \\\\ \\\" \\n \\r \\t \\uXXXX)"},
    };
    for (const Mistake& m : mistakes) {
        // Filled beforehand so that a partial result written before the refusal would be noticed.
        std::u16string back = u"kept";
        std::string reason;
        EXPECT_FALSE(Unquote(m.body, back, &reason)) << m.body;
        EXPECT_EQ(reason, m.reason) << m.body;
        EXPECT_EQ(back, u"kept") << "a refused text changes nothing";
    }
}

TEST(QuotedText, EndIsTheFirstQuoteThatIsNotEscaped)
{
    // The quote at index 3 follows a backslash and is skipped; the one at 5 closes the text, so
    // the end is 6.
    EXPECT_EQ(QuotedEnd("\"a\\\"b\" = x", 0), 6u);
    // The scan starts at the quote at index 2. The two backslashes form one escaped backslash, so
    // the quote at 5 is not escaped and closes the text.
    EXPECT_EQ(QuotedEnd("x \"\\\\\"", 2), 6u);
    EXPECT_EQ(QuotedEnd("\"open", 0), std::string_view::npos);
    // The only later quote is escaped, so the text never closes.
    EXPECT_EQ(QuotedEnd("\"open\\\"", 0), std::string_view::npos);
    // The start position must itself hold an opening quote; otherwise there is no end to find.
    EXPECT_EQ(QuotedEnd("no quote", 0), std::string_view::npos);
    EXPECT_EQ(QuotedEnd("", 0), std::string_view::npos);
}

TEST(FileTimeTexts, EveryTickComesBack)
{
    struct TimeCase {
        ULONGLONG ticks;
        const char* text;
    };
    // Ticks are 100 ns steps from the start of 1601, which is why the fraction has seven digits.
    // The second entry is the Unix epoch in ticks; the fourth adds 951782400 seconds and one tick
    // to it, landing on a leap day. The last is the final tick of the year 9999.
    const TimeCase cases[] = {
        {0, "1601-01-01T00:00:00.0000000Z"},
        {116444736000000000ull, "1970-01-01T00:00:00.0000000Z"},
        {133590318721234567ull, "2024-05-01T10:11:12.1234567Z"},
        {116444736000000000ull + 951782400ull * 10000000ull + 1, "2000-02-29T00:00:00.0000001Z"},
        {2650467743999999999ull, "9999-12-31T23:59:59.9999999Z"},
    };
    for (const TimeCase& c : cases) {
        const auto text = FileTimeText(c.ticks);
        ASSERT_TRUE(text) << c.ticks;
        EXPECT_EQ(*text, c.text);
        ULONGLONG back = 0;
        ASSERT_TRUE(ParseFileTimeText(*text, back)) << *text;
        EXPECT_EQ(back, c.ticks);
    }
    // What the form cannot hold is not written in it.
    EXPECT_FALSE(FileTimeText(2650467744000000000ull)) << "the year 10000";
    EXPECT_FALSE(FileTimeText(0x8000000000000000ull)) << "beyond the calendar";
}

TEST(FileTimeTexts, ShortFieldsAreReadAndImpossibleTimesRefused)
{
    ULONGLONG ticks = 0;
    // The fraction is read as a number of ticks, not as a decimal part: ".5" means 5 ticks and
    // comes back as .0000005, not as half a second.
    ASSERT_TRUE(ParseFileTimeText("2024-5-1T10:11:12.5Z", ticks));
    EXPECT_EQ(*FileTimeText(ticks), "2024-05-01T10:11:12.0000005Z");
    // The first four have a month, day, hour or minute out of range, and the fifth lies before
    // tick 0. The rest break the form: no Z, text after the Z, a space for the T, nothing at all,
    // and a bare tick count.
    for (const char* wrong : {"2024-13-01T00:00:00.0000000Z", "2023-02-29T00:00:00.0000000Z",
                              "2024-05-01T24:00:00.0000000Z", "2024-05-01T00:60:00.0000000Z",
                              "1600-12-31T23:59:59.9999999Z", "2024-05-01T10:11:12.1234567", 
                              "2024-05-01T10:11:12.1234567Zx", "2024-05-01 10:11:12.1234567Z", "", "133591242721234567"}) {
        EXPECT_FALSE(ParseFileTimeText(wrong, ticks)) << wrong;
    }
}

}  // namespace
