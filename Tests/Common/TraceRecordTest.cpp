/*
 * Checks how a trace record gathers location, code, level, flags and text through chained setters,
 * and how it turns them into one line. The composed string is compared directly, so no tracer is
 * needed. The one test that emits does so without a tracer and looks only at the state the record
 * is left in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Common/MessageText.h"
#include "Common/TraceRecord.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

class TraceRecordTest : public PlatformTest {};

TEST_F(TraceRecordTest, ResetRecordIsEmpty)
{
    CTraceRecord record;
    // Unset is -1 because 0 is a level of its own, which the tracer prints as INFO.
    EXPECT_EQ(record.level, -1);
    EXPECT_EQ(record.line, 0);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.systemError, 0u);
    EXPECT_EQ(record.facility, 0);
    EXPECT_EQ(record.outputFlags, 0u);
    EXPECT_TRUE(record.file.empty());
    EXPECT_TRUE(record.text.empty());
}

struct LocationCase {
    const char* compilerFile;
    const char16_t* file;
};

// Without this, gtest would print the raw bytes of the case, which are just pointers.
void PrintTo(const LocationCase& c, std::ostream* out)
{
    std::string name = c.compilerFile;
    std::replace(name.begin(), name.end(), '\\', '/');
    *out << name;
}

class LocationTest : public PlatformTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(LocationTest, KeepsTheFileNameOnly)
{
    // Both slash and backslash separate folders, and a path that ends in one leaves an empty name.
    EXPECT_EQ(CTraceLocation(GetParam().compilerFile, 7).file, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Files, LocationTest,
                         ::testing::Values(LocationCase{"C:\\src\\Kernel\\Watchdog1.cpp", u"Watchdog1.cpp"},
                                           LocationCase{"/work/main/Source/Common/Tracer.cpp", u"Tracer.cpp"},
                                           LocationCase{"ScannerMgr.cpp", u"ScannerMgr.cpp"},
                                           LocationCase{"dir\\", u""}));

TEST_F(TraceRecordTest, SetCodeKeepsItsFacility)
{
    CTraceRecord record;
    record.SetCode(static_cast<HRESULT>(0xC10B0003));
    // The facility is bits 16 to 28 of the code: 0xC10B0003 gives 0x10B, which is 267. The last
    // case shows the width, as 0xFFFF is cut to 0x1FFF.
    EXPECT_EQ(record.facility, 267);
    record.SetCode(static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(record.facility, 7);
    record.SetCode(static_cast<HRESULT>(0xFFFF0000));
    EXPECT_EQ(record.facility, 0x1FFF);
}

TEST_F(TraceRecordTest, LineHasLocationTextAndNumbers)
{
    CTraceRecord record;
    record.SetLocation(CTraceLocation("C:\\x\\ScannerMgr.cpp", 310))
        .AppendText(u"queue\r\nfull ")
        .AppendNumber(4294967295u)
        .AppendText(u"!");
    // CR and LF each become an underscore, hence two of them. The largest DWORD must not come out
    // as -1.
    EXPECT_EQ(record.ComposeLine(), u"ScannerMgr.cpp(310) queue__full 4294967295!");
    record.SetFlags(TRACE_SHORT | TRACE_TO_FILE);
    EXPECT_EQ(record.ComposeLine(), u"queue__full 4294967295!");
}

TEST_F(TraceRecordTest, SystemErrorAddsItsTextWithoutLineBreaks)
{
    std::u16string text = SystemErrorText(ERROR_ACCESS_DENIED, 255);
    ASSERT_FALSE(text.empty());
    std::replace_if(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u'_');
    CTraceRecord record;
    record.SetLocation(CTraceLocation("Cupdfacade.cpp", 12)).SetSystemError(ERROR_ACCESS_DENIED).AppendText(u"open");
    const std::u16string line = record.ComposeLine();
    // The system error ends the line although it was set before the text was appended.
    EXPECT_EQ(line, u"Cupdfacade.cpp(12) open System Error = 5 (" + text + u")");
    EXPECT_EQ(line.find_first_of(u"\r\n"), std::u16string::npos);
}

TEST_F(TraceRecordTest, EmitResetsTheRecord)
{
    CTraceRecord record;
    record.SetLocation(CTraceLocation("a.cpp", 1)).SetCode(E_FAIL).SetLevel(4).SetFlags(0x31).AppendText(u"x");
    record.Emit();  // no tracer initialised: dropped
    // Emitting clears the record even when the line is dropped, so nothing carries over into its
    // next use.
    EXPECT_EQ(record.level, -1);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.outputFlags, 0u);
    EXPECT_TRUE(record.text.empty());
    EXPECT_TRUE(record.file.empty());
}

}  // namespace
