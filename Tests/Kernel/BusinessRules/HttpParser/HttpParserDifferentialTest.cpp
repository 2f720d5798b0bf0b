// The parser against an independent HTTP/1.1 implementation (h11): the
// script feeds generated and captured streams to the driver program and
// compares what both make of them, and of the regenerated streams.
#include <gtest/gtest.h>

#include "TestRoot.h"

namespace {

TEST(HttpParserDifferential, AgreesWithH11OnGeneratedAndCapturedStreams)
{
    // Debian's interpreter, where python3-h11 is installed.
    const std::string python = testsupport::FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string here = testsupport::SourceDir() + "/Tests/Kernel/BusinessRules/HttpParser";
    std::string output;
    int rc = testsupport::RunCommand(python + " " + here + "/Tools/h11_differential.py " +
                                         testsupport::HelperPath("httpparser_driver") + " " + here + "/Streams",
                                     &output, true);
    if (rc == 77) GTEST_SKIP() << "python3-h11 is not installed (Debian package python3-h11)";
    EXPECT_EQ(rc, 0) << output;
}

}  // namespace
