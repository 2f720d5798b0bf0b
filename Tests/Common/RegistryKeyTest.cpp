/*
 * Checks the registry key wrapper against values written with the plain registry calls. SetUp
 * fills two keys: kKey with one value for each type or shape of interest, and kOtherKey with a
 * value found only there. The tests then open a key, query it and compare three things: the
 * result, the caller's output and LastError. Strings come back in a buffer the caller has to
 * release with FreeDetached.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/RegistryKey.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

constexpr const WCHAR* kKey = u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance";
constexpr const WCHAR* kOtherKey = u"Software\\UbraTest\\Other";

// Creates the key if needed and stores the bytes as given. The size is in bytes and nothing is
// added, so a caller decides whether the terminator is stored.
void SetValue(const WCHAR* key, const WCHAR* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(opened);
}

class RegistryKeyTest : public PlatformTest {
protected:
    void SetUp() override
    {
        DWORD status = 1;
        SetValue(kKey, u"Registry status", REG_DWORD, &status, sizeof status);
        const std::u16string library = u"/opt/ubra/lib/libubracounters.so";
        // Registry sizes count bytes: two for each UTF-16 character, the terminator included.
        SetValue(kKey, u"Library", REG_SZ, library.c_str(), static_cast<DWORD>((library.size() + 1) * 2));
        // Six characters and the terminator, 7 * 2 = 14 bytes.
        SetValue(kKey, u"Expand", REG_EXPAND_SZ, u"%TEMP%", 14);
        // Stored without its terminator, as a careless writer may leave it.
        SetValue(kKey, u"Unterminated", REG_SZ, u"abc", 6);
        SetValue(kOtherKey, u"OnlyHere", REG_DWORD, &status, sizeof status);
    }
};

TEST_F(RegistryKeyTest, ReadsTheCounterKey)
{
    CRegistryKey key;
    ASSERT_EQ(key.Open(kKey, KEY_READ, HKEY_LOCAL_MACHINE), S_OK);
    EXPECT_EQ(key.KeyPath(), kKey);
    DWORD status = 0;
    EXPECT_EQ(key.QueryDword(u"Registry status", &status), S_OK);
    EXPECT_EQ(status, 1u);
    LPWSTR library = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(key.QueryString(u"Library", &library, &bytes, 1), S_OK);
    EXPECT_EQ(std::u16string(library), u"/opt/ubra/lib/libubracounters.so");
    // The size answered is that of the stored value, terminator included, and not that of the
    // buffer.
    EXPECT_EQ(bytes, (std::u16string(library).size() + 1) * 2);
    // Frees the buffer and clears the pointer, so it cannot be used or freed again by mistake.
    CRegistryKey::FreeDetached(&library);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(key.LastError(), ERROR_SUCCESS);
}

// Wrong types and missing values fail without touching the caller's output.
struct WrongValueCase {
    const WCHAR* name;
    bool asDword;
    // ERROR_SUCCESS for a wrong type, because the registry read itself worked and only the type
    // was refused; a missing value keeps the system's error.
    DWORD lastError;
};

void PrintTo(const WrongValueCase& c, std::ostream* out)
{
    *out << platform::Narrow(c.name) << (c.asDword ? " as DWORD" : " as string");
}

class WrongValueTest : public RegistryKeyTest, public ::testing::WithParamInterface<WrongValueCase> {};

TEST_P(WrongValueTest, FailsAndWritesNothing)
{
    const WrongValueCase& c = GetParam();
    CRegistryKey key;
    ASSERT_EQ(key.Open(kKey, KEY_READ, HKEY_LOCAL_MACHINE), S_OK);
    if (c.asDword) {
        // A value no test stores, so any write to the output would show.
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(key.QueryDword(c.name, &value), E_FAIL);
        EXPECT_EQ(value, 0xDEADBEEFu);
    } else {
        LPWSTR buffer = nullptr;
        DWORD bytes = 77;
        EXPECT_EQ(key.QueryString(c.name, &buffer, &bytes, 1), E_FAIL);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(bytes, 77u);
    }
    EXPECT_EQ(key.LastError(), c.lastError);
}

// REG_EXPAND_SZ is refused as a string too: only REG_SZ passes, so no caller receives unexpanded
// variables.
INSTANTIATE_TEST_SUITE_P(Values, WrongValueTest,
                         ::testing::Values(WrongValueCase{u"Library", true, ERROR_SUCCESS},
                                           WrongValueCase{u"Registry status", false, ERROR_SUCCESS},
                                           WrongValueCase{u"Expand", false, ERROR_SUCCESS},
                                           WrongValueCase{u"Missing", true, ERROR_FILE_NOT_FOUND},
                                           WrongValueCase{u"Missing", false, ERROR_FILE_NOT_FOUND}));

TEST_F(RegistryKeyTest, UnterminatedStringReadsTerminated)
{
    CRegistryKey key;
    ASSERT_EQ(key.Open(kKey, KEY_READ, HKEY_LOCAL_MACHINE), S_OK);
    LPWSTR text = nullptr;
    DWORD bytes = 0;
    constexpr DWORD kExtra = 2;
    ASSERT_EQ(key.QueryString(u"Unterminated", &text, &bytes, kExtra), S_OK);
    // The stored size, without a terminator: three characters of two bytes.
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(std::u16string(text), u"abc");
    // Every byte past the value is zero, all 2 * (size + extra) of them.
    const BYTE* raw = reinterpret_cast<const BYTE*>(text);
    // With 6 bytes and 2 extra the buffer has 2 * (6 + 2) = 16 bytes, so bytes 6 to 15 are
    // checked. The first two of them terminate the text.
    for (DWORD i = bytes; i < 2 * (bytes + kExtra); ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
    CRegistryKey::FreeDetached(&text);
}

TEST_F(RegistryKeyTest, MissingKeyFailsWithFileNotFound)
{
    CRegistryKey key;
    EXPECT_EQ(key.Open(u"Software\\UbraTest\\Missing", KEY_READ, HKEY_LOCAL_MACHINE), E_FAIL);
    EXPECT_EQ(key.LastError(), ERROR_FILE_NOT_FOUND);
    DWORD value = 5;
    // A query without an open key fails like any other and leaves the output alone.
    EXPECT_EQ(key.QueryDword(u"Registry status", &value), E_FAIL);
    EXPECT_EQ(value, 5u);
}

TEST_F(RegistryKeyTest, SecondOpenClosesTheFirstKey)
{
    CRegistryKey key;
    ASSERT_EQ(key.Open(kKey, KEY_READ, HKEY_LOCAL_MACHINE), S_OK);
    ASSERT_EQ(key.Open(kOtherKey, KEY_READ, HKEY_LOCAL_MACHINE), S_OK);
    DWORD value = 0;
    // Each of the two values exists under one key only, so the pair of results tells which key is
    // open.
    EXPECT_EQ(key.QueryDword(u"OnlyHere", &value), S_OK);
    EXPECT_EQ(key.QueryDword(u"Registry status", &value), E_FAIL);
    // A failed open leaves no key behind: nothing of the earlier one is read.
    EXPECT_EQ(key.Open(u"Software\\UbraTest\\Missing", KEY_READ, HKEY_LOCAL_MACHINE), E_FAIL);
    EXPECT_EQ(key.QueryDword(u"OnlyHere", &value), E_FAIL);
}

}  // namespace
