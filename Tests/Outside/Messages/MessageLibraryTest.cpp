/*
 * Checks the table of result codes, then the message library that gives each code its text. The
 * first test needs only the table: unique values and names, matching facilities, well-formed
 * sentences and a few fixed values. The fixture then loads the library as data for each of its
 * tests, which compare its texts with the same table and check how lookups fail. A code added to
 * the table therefore also needs a rebuilt library.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Common/Codes/ResultCodes.h"
#include "Platform/Modules/MessageFile.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using ubra::codes::kResultCodes;

TEST(ResultCodeTables, EachCodeOnceInItsFacilityWithAPlainSentence)
{
    std::set<HRESULT> values;
    std::set<std::string> names;
    for (const auto& code : kResultCodes) {
        // insert reports false in second when the value is already in the set, which exposes a
        // duplicate.
        EXPECT_TRUE(values.insert(code.code).second) << code.name << " repeats a value";
        EXPECT_TRUE(names.insert(code.name).second) << code.name << " is listed twice";
        EXPECT_EQ(HRESULT_FACILITY(code.code), code.facility) << code.name;
        EXPECT_GE(code.facility, FACILITY_UBRA_FIRST) << code.name;
        EXPECT_LE(code.facility, FACILITY_UBRA_LAST) << code.name;
        const std::string text = code.text;
        // Fatal, because the next checks read the first and last character.
        ASSERT_GT(text.size(), 5u) << code.name;
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0]))) << code.name;
        EXPECT_EQ(text.back(), '.') << code.name;
        // A percent sign would start an insert sequence in a message text, and the line break is
        // added in the library, not in the table.
        EXPECT_EQ(text.find_first_of("\r\n%"), std::string::npos) << code.name;
    }
    // Codes that peers and stored logs know by value.
    EXPECT_EQ(static_cast<uint32_t>(SCAN_E_QUEUEFULL), 0xC1030013u);
    EXPECT_EQ(static_cast<uint32_t>(RULES_S_DATA), 0x01070009u);
    EXPECT_EQ(static_cast<uint32_t>(WDOG_E_NOTREADY), 0xC10B0003u);
    // The same 32 bits read as a signed number: 0xC10B0003 is 3238723587, and subtracting 2^32
    // gives -1056243709.
    EXPECT_EQ(WDOG_E_NOTREADY, -1056243709);
    EXPECT_TRUE(SUCCEEDED(HIST_S_ADDED));
    // The severity bit decides, not the letter in the name: this _W_ code counts as a failure.
    EXPECT_TRUE(FAILED(UPD_W_STOPPED));
}

// The library is found the way every caller finds it: by name, through the
// library search, loaded as a data file without resolving references.
class MessageLibrary : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        module_ = LoadLibraryExW(u"UbraMsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the module may be null.
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }
    HMODULE module_ = nullptr;
};

TEST_F(MessageLibrary, EveryCodeHasItsTextAndNothingElseIsInIt)
{
    for (const auto& code : kResultCodes) {
        WCHAR buffer[1024] = {};
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module_,
                                            static_cast<DWORD>(code.code), 0, buffer, 1023, nullptr);
        ASSERT_GT(length, 0u) << code.name << " error " << GetLastError();
        // The expected length includes the line break that ends each stored text.
        EXPECT_EQ(std::u16string(buffer, length), platform::Widen(code.text) + u"\r\n") << code.name;
    }
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(platform::ModuleDataFileBytes(module_, &data, &size));
    ASSERT_GE(size, platform::kMessageFileHeaderSize);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The entry count is stored little-endian in bytes 12 to 15: 2C 01 00 00 gives 0x2C + 0x100 =
    // 300. The last byte is widened first so that its shift cannot reach the sign bit of an int.
    // As each code was found above, an equal count rules out extra texts.
    const uint32_t entries = bytes[12] | bytes[13] << 8 | bytes[14] << 16 | uint32_t(bytes[15]) << 24;
    EXPECT_EQ(entries, ubra::codes::kResultCodeCount) << "the library is stale or carries extra texts";
}

TEST_F(MessageLibrary, UnknownCodeFailsWithMessageNotFound)
{
    // Filled beforehand to show that a failed lookup leaves the caller's buffer alone.
    WCHAR buffer[256] = u"kept";
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module_, 0xC10300FFu, 0,
                             buffer, 255, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(std::u16string(buffer), u"kept");
    // A short buffer fails as a whole rather than cutting the text.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module_,
                             static_cast<DWORD>(SCAN_E_QUEUEFULL), 0, buffer, 5, nullptr),
              0u);
    // Five characters cannot hold the text, as the table test requires more than five even before
    // the line break.
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
