// The helper every command reads its arguments with: numbers taken only
// whole and in range, options that need a value, help asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Tools/CommandLine.h"
#include "Platform/Windows.h"

namespace {

// Checks how commands read numbers, option values and requests for help, and how error numbers are
// worded. Each NumberCase is one call of ParseUnsigned: text, bounds and the hex switch go in,
// `taken` is the expected answer and `value` the expected number, ignored when the text is
// refused. A refused number must leave the caller's variable as it was, so callers can keep a
// default there.
struct NumberCase {
    const char* text;
    uint64_t low, high;
    bool hex;
    bool taken;
    uint64_t value;
};

TEST(CommandLine, NumbersAreTakenOnlyWholeAndInRange)
{
    // Both bounds are included: with a high of 10, "10" is taken and "11" refused.
    // 18446744073709551616 is UINT64_MAX + 1 and would wrap to 0, which is in range, so overflow
    // must be noticed while parsing. Leading zeros do not mean octal.
    const NumberCase cases[] = {
        {"0", 0, 10, false, true, 0},
        {"10", 0, 10, false, true, 10},
        {"11", 0, 10, false, false, 0},
        {"0", 1, 10, false, false, 0},
        {"", 0, 10, false, false, 0},
        {"x", 0, 10, false, false, 0},
        {"5x", 0, 10, false, false, 0},
        {" 5", 0, 10, false, false, 0},
        {"5 ", 0, 10, false, false, 0},
        {"+5", 0, 10, false, false, 0},
        {"-5", 0, 10, false, false, 0},
        {"0x10", 0, 100, false, false, 0},
        {"0x10", 0, 100, true, true, 16},
        {"0XfF", 0, 255, true, true, 255},
        {"0x", 0, 100, true, false, 0},
        {"0x1g", 0, 100, true, false, 0},
        {"18446744073709551615", 0, UINT64_MAX, false, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, false, 0},
        {"0x10000000000000000", 0, UINT64_MAX, true, false, 0},
        {"007", 0, 10, false, true, 7},
    };
    for (const NumberCase& c : cases) {
        // No taken case expects 12345, so a write by a refused call shows.
        uint64_t value = 12345;
        EXPECT_EQ(platform::ParseUnsigned(c.text, c.low, c.high, &value, c.hex), c.taken) << '"' << c.text << '"';
        EXPECT_EQ(value, c.taken ? c.value : 12345u) << '"' << c.text << "\" leaves the value alone when refused";
    }
}

TEST(CommandLine, NarrowNumbersKeepTheirRange)
{
    uint32_t word = 0;
    EXPECT_TRUE(platform::ParseUnsigned("4294967295", 0u, 0xFFFFFFFFu, &word));
    EXPECT_EQ(word, 0xFFFFFFFFu);
    // 4294967296 is 2^32 and would be 0 if cut to 32 bits before the range check.
    EXPECT_FALSE(platform::ParseUnsigned("4294967296", 0u, 0xFFFFFFFFu, &word));
    int count = -1;
    EXPECT_FALSE(platform::ParseUnsigned("0", 1, 5, &count));
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(platform::ParseUnsigned("5", 1, 5, &count));
    EXPECT_EQ(count, 5);
    // One more than the largest int, which would turn negative if narrowed first.
    EXPECT_FALSE(platform::ParseUnsigned("2147483648", 0, 2147483647, &count));
}

TEST(CommandLine, OptionValuesAndHelp)
{
    const std::vector<std::string> args = {"--count", "3", "--name"};
    // `at` stands on the option and moves to its value on success, here from 0 to 1, so a caller's
    // loop can simply step on. On failure it stays on the option.
    size_t at = 0;
    std::string value, reason;
    ASSERT_TRUE(platform::OptionValue(args, &at, &value, &reason));
    EXPECT_EQ(value, "3");
    EXPECT_EQ(at, 1u);
    at = 2;
    EXPECT_FALSE(platform::OptionValue(args, &at, &value, &reason));
    EXPECT_EQ(reason, "--name needs a value");
    EXPECT_EQ(at, 2u);
    EXPECT_TRUE(platform::AsksForHelp({"x", "-h"}));
    EXPECT_TRUE(platform::AsksForHelp({"--help"}));
    // The match is exact: case and the number of dashes count.
    EXPECT_FALSE(platform::AsksForHelp({"-help", "--h", "help", "-H"}));
}

TEST(CommandLine, ErrorNumbersCarryTheirText)
{
    EXPECT_EQ(platform::Win32ErrorText(ERROR_ACCESS_DENIED), "error 5 (Access is denied.)");
    EXPECT_EQ(platform::ResultText(E_ACCESSDENIED).rfind("0x80070005 (Access is denied.", 0), 0u)
        << platform::ResultText(E_ACCESSDENIED);
    // A number the system has no text for is shown alone.
    EXPECT_EQ(platform::Win32ErrorText(0x3FFFFFF1), "error 1073741809");
    EXPECT_EQ(platform::ResultText(static_cast<HRESULT>(0xA0001234u)), "0xA0001234");
}

}  // namespace
