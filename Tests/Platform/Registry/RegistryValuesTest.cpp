// Values: every type keeps its type and exact bytes, also through the file;
// size queries and short buffers; the file a person reads or damages.
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"

namespace {

using namespace registrytest;

// Checks that value data survives unchanged, in memory and through the text file, and that the
// file is read strictly. ValueCases supplies names, types and raw bytes; the first test writes
// them all to one key and reads them back twice, the second time after ReplaceRegistryFile has
// forced a fresh parse. Later tests go at the file directly: they write its text themselves, then
// make a registry call, which has to notice the new content. A file that does not parse turns
// those calls into ERROR_REGISTRY_CORRUPT, with the details in RegistryProblem.
struct ValueCase {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Builds the cases for the round trip. They share one key, so their names must differ in more than
// case, or a later one would replace an earlier one.
std::vector<ValueCase> ValueCases()
{
    std::vector<BYTE> counters;
    for (const char16_t* text : {u"1", u"1847", u"2", u"System"}) {
        const auto bytes = Bytes(text);
        // Each string brings its own terminator, as a REG_MULTI_SZ needs: 4, 10, 4 and 14 bytes
        // make 32, and the closing empty string added after the loop brings the list to 34.
        counters.insert(counters.end(), bytes.begin(), bytes.end());
    }
    counters.insert(counters.end(), {0, 0});
    // Many entries do not fit their declared type on purpose: text without terminator or with an
    // odd byte count, a REG_DWORD of 3 bytes, a type number with no name here. The registry must
    // store bytes, not interpret them. Strings with inner zeros pass their length explicitly,
    // since construction from the bare literal would stop at the first zero. The lone surrogate is
    // not valid UTF-16, so it cannot go through the file as ordinary text.
    return {
        {u"", REG_SZ, Bytes(u"Watchdog Class")},
        {u"none", REG_NONE, {}},
        {u"unterminated", REG_SZ, Bytes(u"abc", false)},
        {u"odd bytes", REG_SZ, {'A', 0, 'B'}},
        {u"empty string", REG_SZ, Bytes(u"")},
        {u"inner zero", REG_SZ, Bytes(std::u16string(u"a\0b", 3))},
        {u"escapes", REG_SZ, Bytes(u"line\nbreak \"quoted\" back\\slash tab\t \u00e9 \U0001F600")},
        {u"lone surrogate", REG_EXPAND_SZ, Bytes(std::u16string(1, char16_t(0xDC80)) + u"%TEMP%")},
        {u"binary", REG_BINARY, {0, 1, 0xFF, '\n', '"', ','}},
        {u"dword", REG_DWORD, Dword(0x80000001u)},
        {u"short dword", REG_DWORD, {1, 2, 3}},
        {u"Counter", REG_MULTI_SZ, counters},
        {u"empty list", REG_MULTI_SZ, {0, 0}},
        {u"list with an empty string", REG_MULTI_SZ, Bytes(std::u16string(u"a\0\0b\0", 5))},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x88}},
        {u"unknown type", 0x1234u, {9, 8, 7}},
        {u"name \"with\" \\ and\nnewline", REG_DWORD, Dword(7)},
    };
}

class RegistryValues : public RegistryTest {};

TEST_F(RegistryValues, EveryTypeKeepsItsTypeSizeAndBytesThroughTheFile)
{
    Key key;
    Create(key, u"SOFTWARE\\UbraTest\\Values");
    const auto cases = ValueCases();
    // Everything is set before anything is read, so a value that damaged another one would show.
    for (const auto& c : cases) ASSERT_EQ(Set(key.get(), c.name, c.type, c.data), LONG(ERROR_SUCCESS));
    ASSERT_EQ(Bytes(u"Watchdog Class").size(), 30u);  // the size callers compute: text and terminator

    for (const bool reread : {false, true}) {
        // The first pass reads what this process has just written, the second what the file alone
        // preserves.
        if (reread) ReplaceRegistryFile();
        for (const auto& c : cases) {
            DWORD type = 0;
            std::vector<BYTE> data;
            ASSERT_EQ(Get(key.get(), c.name, type, data), LONG(ERROR_SUCCESS)) << platform::Narrow(c.name);
            EXPECT_EQ(type, c.type) << platform::Narrow(c.name);
            EXPECT_EQ(data, c.data) << platform::Narrow(c.name) << (reread ? " after re-reading" : "");
        }
    }
    EXPECT_EQ(platform::RegistryProblem(), "");
}

TEST_F(RegistryValues, SizeQueriesAndShortBuffers)
{
    Key key;
    Create(key, u"SOFTWARE\\UbraTest");
    const auto text = Bytes(u"Ubrasvc");  // 16 bytes
    ASSERT_EQ(Set(key.get(), u"LocalService", REG_SZ, text), LONG(ERROR_SUCCESS));

    struct Case {
        const char* what;
        bool withData;
        DWORD bufferBytes;
        LONG result;
    };
    // A null buffer and a buffer of size 0 differ: the first asks for the size and succeeds, the
    // second is too short and gets ERROR_MORE_DATA.
    const Case cases[] = {
        {"size query", false, 0, ERROR_SUCCESS},
        {"exact buffer", true, 16, ERROR_SUCCESS},
        {"larger buffer", true, 260, ERROR_SUCCESS},
        {"one byte short", true, 15, ERROR_MORE_DATA},
        {"empty buffer", true, 0, ERROR_MORE_DATA},
    };
    for (const auto& c : cases) {
        // The filler shows whether the call touched the buffer; the stored text starts with 0x55,
        // the letter U, so a write would change the first byte.
        std::vector<BYTE> buffer(260, 0xCC);
        DWORD size = c.bufferBytes;
        DWORD type = 0;
        EXPECT_EQ(RegQueryValueExW(key.get(), u"localservice", nullptr, &type, c.withData ? buffer.data() : nullptr,
                                   &size),
                  c.result)
            << c.what;
        // The size comes back as 16 in each case, whether it went in as 0, 15 or 260: it is the
        // value's size, not the number of bytes copied.
        EXPECT_EQ(size, 16u) << c.what;
        EXPECT_EQ(type, REG_SZ) << c.what;
        if (c.result == LONG(ERROR_MORE_DATA)) {
            EXPECT_EQ(buffer[0], 0xCC) << c.what << ": nothing written";
        } else if (c.withData) {
            EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 16), text) << c.what;
        }
    }
    DWORD size = 4;
    BYTE small[4];
    EXPECT_EQ(RegQueryValueExW(key.get(), u"missing", nullptr, nullptr, small, &size), LONG(ERROR_FILE_NOT_FOUND));
    // A buffer without a size cannot be filled, as the call would not know where it ends.
    EXPECT_EQ(RegQueryValueExW(key.get(), u"LocalService", nullptr, nullptr, small, nullptr),
              LONG(ERROR_INVALID_PARAMETER));
    // The unnamed value answers to a null name and to "".
    ASSERT_EQ(Set(key.get(), nullptr, REG_DWORD, Dword(5)), LONG(ERROR_SUCCESS));
    EXPECT_EQ(GetDword(key.get(), u""), 5u);
    // Null data is refused when the size says that there are 4 bytes to read.
    EXPECT_EQ(RegSetValueExW(key.get(), u"x", 0, REG_BINARY, nullptr, 4), LONG(ERROR_NOACCESS));
}

TEST_F(RegistryValues, TheFileIsTextAPersonCanReadAndWrite)
{
    Key key;
    Create(key, u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance");
    ASSERT_EQ(Set(key.get(), u"Registry status", REG_DWORD, Dword(1)), LONG(ERROR_SUCCESS));
    ASSERT_EQ(Set(key.get(), u"Library", REG_SZ, Bytes(u"/opt/ubra/lib/libubracounters.so")), LONG(ERROR_SUCCESS));
    // Closes the handle before the file is swapped for one without this key; the same object then
    // takes the key under Hand.
    key.reset();
    EXPECT_EQ(platform::RegistryFilePath(), root_ / "registry/registry.txt");
    const std::string text = testsupport::ReadFile(platform::RegistryFilePath());
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS "
                        "ISA\\Performance] id="),
              std::string::npos)
        << text;
    // The line breaks on both sides pin down the whole line, including the eight hex digits.
    EXPECT_NE(text.find("\n\"Registry status\" = REG_DWORD 0x00000001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"Library\" = REG_SZ \"/opt/ubra/lib/libubracounters.so\"\n"), std::string::npos) << text;

    // A registry that a person wrote by hand.
    testsupport::WriteFile(platform::RegistryFilePath(),
                           "registry-format 1\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE] id=3\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Hand] id=40\n"
                           "\"Multi\" = REG_MULTI_SZ \"a\" \"b\"\n");
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\hand", 0, KEY_READ, key.out()), LONG(ERROR_SUCCESS));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(key.get(), u"multi", type, data), LONG(ERROR_SUCCESS));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The file lists just the strings. Loading adds the terminators: a, zero, b, zero and the
    // closing zero make 10 bytes.
    EXPECT_EQ(data, Bytes(std::u16string(u"a\0b\0", 4)));
    // The keys that every machine has are there although the file left them out.
    Key classes;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, classes.out()), LONG(ERROR_SUCCESS));
    // SYSTEM is absent from the text above, so it must have been supplied on loading.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, classes.out()), LONG(ERROR_SUCCESS));
}

TEST_F(RegistryValues, ADamagedFileIsReportedAndNeverOverwritten)
{
    Key key;
    Create(key, u"SOFTWARE\\UbraTest");
    const std::string damaged = "registry-format 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE] id=3\n\"x\" = REG_DWORD 0xZZ\n";
    testsupport::WriteFile(platform::RegistryFilePath(), damaged);

    Key other;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, other.out()),
              LONG(ERROR_REGISTRY_CORRUPT));
    // This handle was opened while the file was still good, and must be refused all the same: a
    // write from the older state would wipe out what the person could still repair.
    EXPECT_EQ(Set(key.get(), u"v", REG_DWORD, Dword(1)), LONG(ERROR_REGISTRY_CORRUPT));
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              other.out(), nullptr),
              LONG(ERROR_REGISTRY_CORRUPT));
    // Compared byte for byte after two refused changes.
    EXPECT_EQ(testsupport::ReadFile(platform::RegistryFilePath()), damaged);
    EXPECT_NE(platform::RegistryProblem().find("line 3"), std::string::npos) << platform::RegistryProblem();
}

}  // namespace

namespace {

// A file that a person (or another program) wrote beyond what the registry
// itself would ever write is refused as a damaged one, with its line.
TEST_F(RegistryValues, AFileBeyondTheLimitsIsRefusedWithItsLine)
{
    const std::string head = "registry-format 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE] id=3\n";
    const struct {
        const char* name;
        std::string line;
        const char* problem;
    } cases[] = {
        {"key name of 256 characters", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::string(256, 'k') + "] id=40\n",
         "key name longer"},
        {"value name of 16384 characters", "\"" + std::string(16384, 'v') + "\" = REG_DWORD 0x00000001\n",
         "value name longer"},
        {"value of 16 MiB and one byte", "\"big\" = REG_BINARY hex:" + [] {
             // Writes 16777217 zero bytes as comma-separated pairs. The first has no comma, so the
             // text takes 3 * n - 1 characters, just within the reserved 3 * n.
             std::string hex;
             hex.reserve(3 * ((16u << 20) + 1));
             for (size_t i = 0; i < (16u << 20) + 1; ++i) hex += i ? ",00" : "00";
             return hex;
         }() + "\n",
         "value larger"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(platform::RegistryFilePath(), head + c.line);
        Key key;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, key.out()),
                  LONG(ERROR_REGISTRY_CORRUPT));
        const std::string problem = platform::RegistryProblem();
        EXPECT_NE(problem.find("line 3"), std::string::npos) << problem;
        // The wording matters as well as the line: it shows that the limit was the reason, not
        // some other parsing error.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // At the limits the same lines load.
    testsupport::WriteFile(platform::RegistryFilePath(),
                           head + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::string(255, 'k') + "] id=40\n\"" +
                               std::string(16383, 'v') + "\" = REG_DWORD 0x00000001\n");
    Key key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, key.out()), LONG(ERROR_SUCCESS));
}

}  // namespace
