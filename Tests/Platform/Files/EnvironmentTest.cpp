// Environment variables with Windows manners and %NAME% expansion.
#include <gtest/gtest.h>

#include "FilesTestSupport.h"

namespace {

using namespace filestest;

class Environment : public testsupport::PlatformTest {
protected:
    // The environment belongs to the whole process, so the variable is removed even when an
    // assertion ends a test early; otherwise it would reach the next test.
    ~Environment() override { SetEnvironmentVariableW(u"UbraTestVar", nullptr); }

    std::string expand(const char16_t* text)
    {
        WCHAR out[1024];
        const DWORD needed = ExpandEnvironmentStringsW(text, out, 1024);
        EXPECT_GT(needed, 0u);
        EXPECT_LE(needed, 1024u);
        // The returned count includes the terminator, which is left out of the string.
        return platform::Narrow(std::u16string(out, needed - 1));
    }
};

TEST_F(Environment, NamesIgnoreCase)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"UbraTestVar", u"v\u00e9"));
    WCHAR value[16];
    // On success the count leaves the terminator out: two UTF-16 units, the accented letter being
    // one.
    EXPECT_EQ(GetEnvironmentVariableW(u"UBRATESTVAR", value, 16), 2u);
    EXPECT_EQ(std::u16string(value), u"v\u00e9");
    EXPECT_EQ(GetEnvironmentVariableW(u"ubratestvar", value, 2), 3u) << "size needed, terminator included";
    // Setting under another spelling replaces the one variable.
    ASSERT_TRUE(SetEnvironmentVariableW(u"UBRATESTVAR", u"second"));
    EXPECT_EQ(GetEnvironmentVariableW(u"UbraTestVar", value, 16), 6u);
    // A null value deletes the variable, here under a third spelling.
    ASSERT_TRUE(SetEnvironmentVariableW(u"ubratestvar", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(u"UbraTestVar", value, 16), 0u);
    // A return of 0 alone could also mean an empty value; the last error tells them apart.
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    // An equals sign separates name from value in an environment block, so a name cannot contain
    // one.
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Environment, Expansion)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"UbraTestVar", u"db"));
    EXPECT_EQ(expand(u"%ubratestvar%\\bases"), "db\\bases");
    // An unknown name keeps both percent signs, and its closing one does not open the next name.
    // If it did, "%y%" would be read as a name and UbraTestVar would not be expanded.
    EXPECT_EQ(expand(u"x%UBRA_UNKNOWN_NAME%y%UbraTestVar%"), "x%UBRA_UNKNOWN_NAME%ydb");
    EXPECT_EQ(expand(u"100%"), "100%");
    EXPECT_EQ(expand(u"%%"), "%%");
    WCHAR small[4];
    // The full result, "db\bases", has 8 characters; with the terminator that makes the 9 reported
    // for a buffer of 4.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%UbraTestVar%\\bases", small, 4), 9u);
}

TEST_F(Environment, WellKnownFoldersLandUnderTheMachineRoot)
{
    // Values set from outside would be expanded instead of the folders below the test root, so the
    // expectations would not hold.
    if (std::getenv("SystemRoot") != nullptr || std::getenv("ProgramFiles") != nullptr) {
        GTEST_SKIP() << "the environment names the folders itself";
    }
    // The separators are mixed on purpose: the variable's value has slashes, and the backslash
    // written in the text is left alone.
    EXPECT_EQ(expand(u"%SystemRoot%\\system32"), root_ / "drive_c/Windows\\system32");
    EXPECT_EQ(expand(u"%ProgramFiles%"), root_ / "drive_c/Program Files");
    EXPECT_NE(GetFileAttributesW(W(expand(u"%ProgramFiles%")).c_str()), INVALID_FILE_ATTRIBUTES);
    if (std::getenv("TEMP") == nullptr) {
        WCHAR temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // GetTempPathW ends its path with a separator and %TEMP% does not, hence the added slash.
        EXPECT_EQ(expand(u"%TEMP%") + "/", platform::Narrow(temp));
    }
}

}  // namespace
