/*
 * Checks how a module's log path is made from its program path. The suffix cutter is tested first,
 * then the path builder on fixed program paths, and last the variant that finds the running
 * program itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Common/ModuleLogPath.h"
#include "TestRoot.h"

namespace {

struct CutCase {
    const char16_t* path;
    const char16_t* suffix;
    // 0 when the suffix was cut, 1 when the end differs, -1 when the path is shorter than the
    // suffix.
    int result;
    const char16_t* after;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << platform::Narrow(c.path) << " " << platform::Narrow(c.suffix); }

class CutSuffixTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutSuffixTest, CutsOnlyAMatchingEnd)
{
    std::u16string path = GetParam().path;
    EXPECT_EQ(CutSuffixNoCase(path, GetParam().suffix), GetParam().result);
    EXPECT_EQ(path, GetParam().after);
}

// Case is ignored in both directions. The three characters of ".so" cannot hold ".dll", hence -1,
// while ".EXE" equals its suffix and leaves an empty path.
INSTANTIATE_TEST_SUITE_P(Suffixes, CutSuffixTest,
                         ::testing::Values(CutCase{u"C:\\A\\ubrasvc.exe", u".EXE", 0, u"C:\\A\\ubrasvc"},
                                           CutCase{u"C:\\A\\UBRASVC.EXE", u".exe", 0, u"C:\\A\\UBRASVC"},
                                           CutCase{u"C:\\A\\ubrasvc.exe", u".DLL", 1, u"C:\\A\\ubrasvc.exe"},
                                           CutCase{u".so", u".dll", -1, u".so"},
                                           CutCase{u".EXE", u".exe", 0, u""}));

struct LogPathCase {
    const char16_t* program;
    HRESULT result;
    const char16_t* log;
};

void PrintTo(const LogPathCase& c, std::ostream* out) { *out << '"' << platform::Narrow(c.program) << '"'; }

class LogPathTest : public ::testing::TestWithParam<LogPathCase> {};

TEST_P(LogPathTest, ProgramPathWithoutExtensionAndSuffix)
{
    // The starting text must survive the empty program path, which fails with E_FAIL.
    std::u16string out = u"unchanged";
    EXPECT_EQ(MakeLogPathFrom(GetParam().program, u"_kernel.log", out), GetParam().result);
    EXPECT_EQ(out, GetParam().log);
}

// Only known module endings are cut: ".sh" stays in the name, and so does the dot in the folder
// ubra.d.
INSTANTIATE_TEST_SUITE_P(
    Programs, LogPathTest,
    ::testing::Values(LogPathCase{u"C:\\A\\ubrasvc.exe", S_OK, u"C:\\A\\ubrasvc_kernel.log"},
                      LogPathCase{u"C:\\A\\Scanner.DLL", S_OK, u"C:\\A\\Scanner_kernel.log"},
                      LogPathCase{u"/opt/ubra/lib/libScanner.so", S_OK, u"/opt/ubra/lib/libScanner_kernel.log"},
                      // Linux programs have no extension: the path is kept.
                      LogPathCase{u"/opt/ubra/bin/ubrasvc", S_OK, u"/opt/ubra/bin/ubrasvc_kernel.log"},
                      LogPathCase{u"/opt/ubra.d/bin/ubrasvc.sh", S_OK, u"/opt/ubra.d/bin/ubrasvc.sh_kernel.log"},
                      LogPathCase{u"", E_FAIL, u"unchanged"}));

TEST(ModuleLogPath, LandsBesideTheRunningProgram)
{
    std::u16string out;
    ASSERT_EQ(MakeModuleLogPath(out, u"_kernel.log"), S_OK);
    // The canonical form resolves the /proc link to the real file. The expected path holds as long
    // as the test program's name has no ending that would be cut.
    const std::string program = std::filesystem::canonical("/proc/self/exe").string();
    EXPECT_EQ(out, platform::Widen(program + "_kernel.log"));
}

}  // namespace
