// Debugger output lands in PLATFORM_DEBUG_OUTPUT, appended by every process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

class DebugOutput : public testsupport::PlatformTest {
protected:
    // The base class and output_ are initialised before this body runs, so the path is complete
    // when it is published.
    DebugOutput() { setenv("PLATFORM_DEBUG_OUTPUT", output_.c_str(), 1); }
    ~DebugOutput() override { unsetenv("PLATFORM_DEBUG_OUTPUT"); }
    std::string output_ = root_ / "debug.txt";
};

TEST_F(DebugOutput, AppendsExactlyWhatIsGiven)
{
    testsupport::WriteFile(output_, "earlier\n");
    // A marker value, so that any change of the last error by the calls below shows.
    SetLastError(1234);
    OutputDebugStringW(u"\"CWatchdog\"::\"DefferedInit\" at line 42  - ");
    OutputDebugStringW(u"caf\u00e9\n");
    EXPECT_EQ(GetLastError(), 1234u) << "output leaves the caller's last error";
    OutputDebugStringA("\nCheck Sign error!!!");
    // Null adds nothing: the expected text runs straight from "!!!" to "|child".
    OutputDebugStringW(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OutputDebugStringA("|child");
        // _exit keeps the child from running the test framework's teardown; the parent waits
        // before reading, so the child's text is already there.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(testsupport::ReadFile(output_),
              "earlier\n\"CWatchdog\"::\"DefferedInit\" at line 42  - caf\xc3\xa9\n\nCheck Sign error!!!|child");
}

TEST_F(DebugOutput, StandardErrorWithoutAFile)
{
    unsetenv("PLATFORM_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    OutputDebugStringW(u"to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

}  // namespace
