/*
 * Checks the lookup of message texts and the debugger lines built from them. The fixture sends
 * debugger output to a file, so a test writes one line and compares the whole file with the
 * expected text. Expected texts come from the code table or the system error text, not from
 * literals here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Common/FailureDebugLine.h"
#include "Common/Codes/ResultCodes.h"
#include "Common/MessageText.h"
#include "Platform/Modules/MessageFile.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

constexpr HRESULT kNotReady = static_cast<HRESULT>(0xC10B0003);

// The system's message library of this build (found beside the test
// programs), and the debugger output in a file of the machine root.
class MessageTextTest : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        debugFile_ = root_ / "debugger.out";
        setenv("PLATFORM_DEBUG_OUTPUT", debugFile_.c_str(), 1);
    }

    // The variable belongs to the whole process, so it is removed before a later test can inherit
    // it.
    void TearDown() override { unsetenv("PLATFORM_DEBUG_OUTPUT"); }

    // Message texts end in CR LF, as message tables do.
    static std::string NotReadyText() { return std::string(ubra::codes::ResultCodeText(kNotReady)) + "\r\n"; }

    std::string DebugOutput() const { return testsupport::ReadFile(debugFile_); }

    std::string debugFile_;
};

TEST_F(MessageTextTest, ReadsTheCodesText)
{
    // One element more than the size passed on, which leaves room for a terminator.
    WCHAR buffer[kMessageTextChars + 1] = {};
    EXPECT_EQ(GetMessageText(UBRA_MESSAGE_LIBRARY, static_cast<DWORD>(kNotReady), buffer, kMessageTextChars), 0u);
    EXPECT_EQ(platform::Narrow(buffer), NotReadyText());
    EXPECT_EQ(platform::LiveModuleCount(), 0u);  // loaded and freed for each call
}

// A missing library or message leaves the caller's buffer as it was.
struct MissingCase {
    const WCHAR* library;
    DWORD messageId;
    DWORD error;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << platform::Narrow(c.library) << " " << c.messageId; }

class MissingTextTest : public MessageTextTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingTextTest, LeavesTheBufferAlone)
{
    // A known text in the buffer shows that a failed lookup neither fills nor clears it.
    WCHAR buffer[kMessageTextChars + 1] = u"before";
    EXPECT_EQ(GetMessageText(GetParam().library, GetParam().messageId, buffer, kMessageTextChars), GetParam().error);
    EXPECT_EQ(std::u16string(buffer), u"before");
}

// The first case fails at loading the library, the second finds the library but no such message in
// it; each has its own error.
INSTANTIATE_TEST_SUITE_P(Missing, MissingTextTest,
                         ::testing::Values(MissingCase{u"NoSuchMsg.dll", 0xC10B0003u, ERROR_MOD_NOT_FOUND},
                                           MissingCase{UBRA_MESSAGE_LIBRARY, 0xC10B0099u, ERROR_MR_MID_NOT_FOUND}));

TEST_F(MessageTextTest, MessageFormOfTheDebuggerLine)
{
    DebugMessageLine(u"CWatchdog", u"DefferedInit", 42, kNotReady);
    // The message brings its own CR LF and the line adds a further newline after it.
    EXPECT_EQ(DebugOutput(), "\"CWatchdog\"::\"DefferedInit\" at line 42  - " + NotReadyText() + "\n");
}

TEST_F(MessageTextTest, MessageFormWithoutATextEndsAfterTheDash)
{
    DebugMessageLine(u"CUpdaterFacade", u"getBasesInfo", 7, static_cast<HRESULT>(0xC10B0099u));
    EXPECT_EQ(DebugOutput(), "\"CUpdaterFacade\"::\"getBasesInfo\" at line 7  - \n");
}

TEST_F(MessageTextTest, SystemErrorFormOfTheDebuggerLine)
{
    const std::u16string text = SystemErrorText(ERROR_ACCESS_DENIED, kMessageTextChars);
    // With an empty text the comparison below would pass without showing that any text was
    // written.
    ASSERT_FALSE(text.empty());
    DebugSystemErrorLine(u"CWatchdog", u"DefferedInit", 90, ERROR_ACCESS_DENIED);
    // Unlike the message form, nothing is added after the system's text.
    EXPECT_EQ(DebugOutput(), "\"CWatchdog\"::\"DefferedInit\" at line 90 WIN32API code 5 " + platform::Narrow(text));
}

}  // namespace
