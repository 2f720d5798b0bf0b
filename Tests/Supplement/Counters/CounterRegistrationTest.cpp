/*
 * Checks how registering and unregistering the counters edits the shared performance-name lists
 * and the service's own keys. Each test starts from seeded names, calls the library's exports, and
 * compares the registry afterwards, either as decoded strings or as raw bytes. The name lists
 * alternate index and text, so positions are counted from the end, where a registration appends
 * its block. The indices expected here follow from the seeded state, so a change to the seed
 * shifts them.
 */
#include <gtest/gtest.h>

#include "CounterLibraryFixture.h"

namespace {

using namespace countertest;

std::u16string LanguageKey(const char16_t* language) { return std::u16string(kPerflibKey) + u"\\" + language; }

class CounterRegistration : public testsupport::PlatformTest {
protected:
    // The library is already loaded when this runs, because members are constructed before SetUp.
    // The names must be seeded before a test calls Register, which appends to them.
    void SetUp() override { SeedPerformanceNames(); }
    CounterLibrary library_;
};

// The object and its 21 counters take 22 name indices, two apart: 1848, 1850 and so on up to 1890.
// The odd number after each one is its help index, hence 1849 to 1891.
TEST_F(CounterRegistration, RegisterAssignsIndicesInEveryLanguage)
{
    ASSERT_EQ(library_.Register(), S_OK);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerformanceKey, u"Registry status"), 1u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerformanceKey, u"FirstCounter"), 1848u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerformanceKey, u"FirstHelp"), 1849u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerformanceKey, u"Last Counter"), 1890u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerformanceKey, u"Last Help"), 1891u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerflibKey, u"Last Counter"), 1890u);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerflibKey, u"Last Help"), 1891u);
    const std::vector<BYTE> library = ValueBytes(HKEY_LOCAL_MACHINE, kPerformanceKey, u"Library");
    // The bytes are read as a zero-terminated string, so the comparison relies on the terminator
    // being stored with the path.
    EXPECT_EQ(platform::Narrow(std::u16string(reinterpret_cast<const char16_t*>(library.data()))), LibraryFile());

    for (const char16_t* language : {u"009", u"019"}) {
        const auto names = MultiStrings(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(language), u"Counter"));
        ASSERT_GE(names.size(), 44u);
        // 22 pairs make 44 strings, so the block starts 44 from the end, whatever number of names
        // the seed put before it.
        const size_t first = names.size() - 44;
        EXPECT_EQ(names[first], u"1848");
        EXPECT_EQ(names[first + 1], u"VN4ISA");
        EXPECT_EQ(names[first + 2], u"1850");
        EXPECT_EQ(names[first + 3], u"Всего просканировано объектов");  // from the string table
        EXPECT_EQ(names[names.size() - 2], u"1890");
        EXPECT_EQ(names.back(), u"Total scan traffic(diff.)");  // no string id: built-in name
        const auto help = MultiStrings(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(language), u"Help"));
        EXPECT_EQ(help[help.size() - 2], u"1891");
    }
}

// A repeated registration still succeeds but must not append again; another block of 22 pairs
// would have moved Last Counter from 1890 to 1934.
TEST_F(CounterRegistration, SecondRegisterChangesNothing)
{
    ASSERT_EQ(library_.Register(), S_OK);
    const std::vector<BYTE> before = ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter");
    ASSERT_EQ(library_.Register(), S_OK);
    EXPECT_EQ(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter"), before);
    EXPECT_EQ(ValueDword(HKEY_LOCAL_MACHINE, kPerflibKey, u"Last Counter"), 1890u);
}

TEST_F(CounterRegistration, UnRegisterRestoresTheNamesByteForByte)
{
    // One list from each language is sampled, a Counter and a Help, so both kinds and both
    // languages are covered by two snapshots.
    const std::vector<BYTE> counter = ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter");
    const std::vector<BYTE> help = ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"019"), u"Help");
    ASSERT_EQ(library_.Register(), S_OK);
    // Proves that Register really changed the list; without this, the equality below would also
    // hold if neither call did anything.
    ASSERT_NE(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter"), counter);
    ASSERT_EQ(library_.UnRegister(), S_OK);
    EXPECT_EQ(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter"), counter);
    EXPECT_EQ(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"019"), u"Help"), help);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
}

TEST_F(CounterRegistration, UnRegister1CutsOnlyItsOwnPairsFromEnglish)
{
    // Another library registered after ours, with an index whose text
    // contains ours ("18480" holds "1848").
    ASSERT_EQ(library_.Register(), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, LanguageKey(u"009").c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    std::vector<BYTE> bytes = ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter");
    // Removes the zero unit that closes the whole list, so that the new strings continue it. Left
    // in place, it would end the list before them. It is put back after the loop.
    bytes.resize(bytes.size() - 2);
    for (const char16_t* text : {u"18480", u"Other library"}) {
        for (const char16_t* c = text; *c; ++c) {
            // Each character is stored low byte first, the order MultiStrings decodes.
            bytes.push_back(static_cast<BYTE>(*c & 0xFF));
            bytes.push_back(static_cast<BYTE>(*c >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    ASSERT_EQ(RegSetValueExW(key, u"Counter", 0, REG_MULTI_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(library_.UnRegister1(), S_OK);
    const auto names = MultiStrings(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter"));
    ASSERT_GE(names.size(), 2u);
    // The foreign pair must survive whole: a plain text search for "1848" would also match inside
    // "18480" and damage it.
    EXPECT_EQ(names[names.size() - 2], u"18480");
    EXPECT_EQ(names.back(), u"Other library");
    for (const auto& name : names) EXPECT_NE(name, u"VN4ISA");
    // Other languages keep the names: this form cleans English only.
    const auto russian = MultiStrings(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"019"), u"Counter"));
    // The index "1848" sits 44 from the end, so its text is at 43.
    EXPECT_EQ(russian[russian.size() - 43], u"VN4ISA");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
}

TEST_F(CounterRegistration, LanguageWithoutCounterIsLeftAlone)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, LanguageKey(u"019").c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Only the Counter value is removed and the language key stays, so Register meets a language
    // that exists but has no name list. It must succeed without creating one, and still extend the
    // other language.
    ASSERT_EQ(RegDeleteValueW(key, u"Counter"), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(library_.Register(), S_OK);
    EXPECT_TRUE(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"019"), u"Counter").empty());
    const auto names = MultiStrings(ValueBytes(HKEY_LOCAL_MACHINE, LanguageKey(u"009"), u"Counter"));
    EXPECT_EQ(names.back(), u"Total scan traffic(diff.)");
}

}  // namespace
