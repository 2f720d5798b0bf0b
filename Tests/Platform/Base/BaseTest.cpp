/*
 * Checks the platform layer's basic services: conversion between byte strings and UTF-16, BSTRs,
 * GUID text, error codes, kernel handles and the mapping of Windows paths to native ones. The
 * plain tests stand alone and compare returned values. The BSTR and handle tests read process-wide
 * live counts and compare them relative to an earlier reading, since other objects may be alive.
 * The path tests run on the PlatformTest fixture, whose root_ is the machine root, and one of them
 * deletes that root to see it come back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

TEST(AnsiText, EveryByteStringRoundTrips)
{
    // The set mixes valid UTF-8 with truncated, overlong and surrogate sequences. The last entry
    // passes its length, 3 + 1 + 6 = 10, because a bare literal would end at the NUL.
    const std::vector<std::string> cases = {
        "", "plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80 emoji", "\xff\xfe bad", "\xc3", "\xed\xa0\x80 surrogate bytes",
        "\xc0\xaf overlong", std::string("nul\0inside", 10),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(platform::Narrow(platform::Widen(text)), text) << text;
    }
}

TEST(AnsiText, DistinctInvalidBytesStayDistinct)
{
    EXPECT_NE(platform::Widen("\xff"), platform::Widen("\xfe"));
    // The invalid byte 0xFF becomes the lone low surrogate 0xDC00 + 0xFF = 0xDCFF. Valid UTF-8
    // never decodes to a lone surrogate, so the byte cannot be mistaken for real text on the way
    // back.
    EXPECT_EQ(platform::Widen("\xff"), std::u16string(1, char16_t(0xDCFF)));
    EXPECT_EQ(platform::Widen("\xc3\xa9"), u"\u00e9");
}

TEST(AnsiText, ConversionReportsShortBuffers)
{
    WCHAR out[4];
    // A source length of -1 includes the terminator, so "abc" counts 4 units; an output size of 0
    // only asks for the length needed.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    // "abcd" needs 5 units with its terminator, one more than out holds. The last error must be
    // read before another call can replace it.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[3];
    // With an explicit length no terminator is converted or counted, hence 2 and not 3.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", 2, narrow, 3, nullptr, nullptr), 2);
    EXPECT_EQ(lstrcmpiW(u"ABC\u00c9", u"abc\u00e9"), 0);
}

TEST(Bstr, KeepsLengthAndTerminator)
{
    // The length is stored and not searched for, so the embedded NUL counts as one of the 3 units,
    // and a further NUL follows them at index 3.
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[3], 0);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    // Three bytes hold one whole 2-byte unit; the odd byte shows only in the byte length.
    EXPECT_EQ(SysStringLen(odd), 1u);
    // Read while both strings are alive: the two frees bring it down by 2, and freeing null must
    // not count.
    const long live = platform::LiveBstrCount();
    SysFreeString(text);
    SysFreeString(odd);
    SysFreeString(nullptr);
    EXPECT_EQ(platform::LiveBstrCount(), live - 2);
}

TEST(Guid, TextFormRoundTrips)
{
    constexpr GUID known = platform::MakeGuid("{C1F973AB-E375-4A31-AE42-37AD62B4BC19}");
    EXPECT_EQ(platform::GuidToAnsi(known), "{C1F973AB-E375-4A31-AE42-37AD62B4BC19}");
    // Leading zeros are kept in every group.
    constexpr GUID small = platform::MakeGuid("{0000000A-000B-F00C-0D0E-0F1000FF01AB}");
    EXPECT_EQ(platform::GuidToAnsi(small), "{0000000A-000B-F00C-0D0E-0F1000FF01AB}");
    GUID parsed{};
    ASSERT_TRUE(platform::ParseGuid(std::string_view("{c1f973ab-e375-4a31-ae42-37ad62b4bc19}"), parsed));
    EXPECT_EQ(parsed, known);
    // The last group is one digit short here; the next text has the right length but an x in place
    // of a hyphen.
    EXPECT_FALSE(platform::ParseGuid(std::string_view("{C1F973AB-E375-4A31-AE42-37AD62B4BC1}"), parsed));
    EXPECT_FALSE(platform::ParseGuid(std::string_view("{C1F973ABxE375-4A31-AE42-37AD62B4BC19}"), parsed));
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(u"not a guid", &clsid), CO_E_CLASSSTRING);
    WCHAR text[39];
    // The text is 38 characters and the returned count includes the NUL, so 39 units just fit and
    // 38 give 0.
    EXPECT_EQ(StringFromGUID2(known, text, 39), 39);
    EXPECT_EQ(StringFromGUID2(known, text, 38), 0);
}

TEST(Guid, GeneratedGuidsDiffer)
{
    GUID a, b;
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    // The top four bits of Data3 hold the version, and 4 marks a random GUID.
    EXPECT_EQ(a.Data3 >> 12, 4);
}

TEST(Errors, HresultFromWin32)
{
    // The Win32 code 1226 is 0x4CA and goes into the low 16 bits under 0x80070000. Zero is passed
    // through as S_OK.
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT)), 0x800704CAu);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_EQ(HRESULT_FACILITY(static_cast<HRESULT>(0xC10B0003u)), 0x10B);
}

TEST(LastError, IsPerThread)
{
    SetLastError(5);
    // Starts at 1 so that the 0 expected below can only have been written by the new thread.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

struct Dummy : platform::KernelObject {
    // Borrowed from the test, so the counter must outlive the last handle.
    int* closed;
    explicit Dummy(int* c) : closed(c) {}
    void OnLastHandleClosed() override { ++*closed; }
};

TEST(Handles, LastCloseIsReportedOnce)
{
    int closed = 0;
    const size_t before = platform::LiveHandleCount();
    HANDLE first = platform::InsertHandle(std::make_shared<Dummy>(&closed));
    // Both handles name one object. Closing the first must leave it open, and only closing the
    // second runs OnLastHandleClosed.
    HANDLE second = platform::DuplicateObjectHandle(first);
    ASSERT_NE(first, second);
    EXPECT_EQ(platform::LiveHandleCount(), before + 2);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(CloseHandle(second));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform::LiveHandleCount(), before);
}

class MachinePaths : public PlatformTest {};

TEST_F(MachinePaths, DriveLettersMapUnderTheRoot)
{
    EXPECT_EQ(platform::MachineRoot(), root_.path());
    EXPECT_EQ(platform::NativePath(std::string_view("C:\\Temp\\a.txt")), root_.path() + "/drive_c/Temp/a.txt");
    EXPECT_EQ(platform::NativePath(std::string_view("d:/x")), root_.path() + "/drive_d/x");
    // A path without a drive letter is not put under the root; only its backslashes are turned.
    EXPECT_EQ(platform::NativePath(std::string_view("rel\\dir/file")), "rel/dir/file");
    EXPECT_EQ(platform::NativePath(std::string_view("/abs/path")), "/abs/path");
}

TEST_F(MachinePaths, FoldersAreMadeWhereMissingAndRefusedWhereSomethingElseStands)
{
    testsupport::WriteFile(root_ / "file", "x");
    ASSERT_EQ(mkdir((root_ / "there").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root_ / "there").c_str(), (root_ / "link").c_str()), 0);
    ASSERT_EQ(symlink((root_ / "nowhere").c_str(), (root_ / "dangling").c_str()), 0);
    struct Case {
        const char* path;
        bool made;
    } const cases[] = {
        {"there", true},          {"a/b/c", true},           {"x/y/", true},
        {"there/new", true},      {"link", true},            {"link/below", true},
        {"file", false},          {"file/sub", false},       {"dangling", false},
    };
    for (const Case& c : cases) {
        const std::string path = root_ / c.path;
        // The result says whether a folder stands there afterwards, not whether one was created,
        // so "there" and "link" succeed with nothing to make.
        EXPECT_EQ(platform::MakeFolders(path), c.made) << c.path;
        struct stat info {};
        // stat follows links: "link" counts as a folder, while "dangling" has no target and fails.
        EXPECT_EQ(stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode), c.made) << c.path;
    }
    EXPECT_FALSE(platform::MakeFolders(""));
    // A root removed while a process runs is made again by the next path it maps.
    ASSERT_EQ(testsupport::RunCommand("rm -rf '" + root_.path() + "'"), 0);
    EXPECT_EQ(platform::NativePath(std::string_view("c:\\a")), root_.path() + "/drive_c/a");
    EXPECT_TRUE(testsupport::FileExists(root_.path()));
}

}  // namespace
