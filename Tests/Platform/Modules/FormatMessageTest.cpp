/*
 * Tests FormatMessageW with its three message sources: the system table, a string, and a message
 * table in a loaded module. Small helpers run the call and return the text, and most turn a
 * failure into a visible marker with the error code, so tables of cases can compare successes and
 * failures alike. The system table is checked against the codes parsed out of the errors header.
 * Message files are built with MessageFileWriter, written to disk and loaded as data before they
 * are queried.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Modules/MessageFile.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

using testsupport::PlatformTest;

// Inserts are ignored because no arguments are passed; a system text containing %1 then comes back
// as written.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Returns an empty string on failure, so callers that compare two results should know that at
// least one of them is not empty.
std::u16string SystemText(DWORD id, DWORD language = 0)
{
    WCHAR buffer[512];
    return FormatMessageW(kSystem, nullptr, id, language, buffer, 512, nullptr) ? std::u16string(buffer) : u"";
}

// Every Win32 error and HRESULT the base header names, read from the header
// itself so that a code added there without a text is caught.
std::vector<std::pair<std::string, DWORD>> CodesOfErrorsHeader()
{
    std::istringstream header(testsupport::ReadFile(testsupport::SourceDir() + "/Source/Platform/Base/Errors.h"));
    std::vector<std::pair<std::string, DWORD>> codes;
    std::string line;
    while (std::getline(header, line)) {
        // "#define NAME 123u" or "#define NAME ((HRESULT)0x80004005u)"
        std::istringstream words(line);
        std::string directive, name, value;
        // Lines with fewer than three words are skipped, which drops include guards and blank
        // lines.
        if (!(words >> directive >> name >> value) || directive != "#define") continue;
        // The prefix is ten characters long, so "((HRESULT)0x80004005u)" becomes "0x80004005u)".
        if (value.starts_with("((HRESULT)")) value = value.substr(10);
        // Values that do not start with a digit, such as another macro's name, are left out.
        if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) continue;
        const size_t end = value.find('u');
        if (end == std::string::npos) continue;
        // Cutting at the "u" removes the suffix and any closing bracket. Base 0 lets stoul accept
        // both forms: "123u" gives 123 and "0x80004005u" is read as hexadecimal.
        codes.emplace_back(name, static_cast<DWORD>(std::stoul(value.substr(0, end), nullptr, 0)));
    }
    return codes;
}

TEST(SystemMessageTable, EveryCodeOfTheBaseHeaderHasATextEndingInCrLf)
{
    const auto codes = CodesOfErrorsHeader();
    // Without this check, a header whose format had changed would yield no codes, and the loop
    // below would pass without testing anything.
    ASSERT_GT(codes.size(), 100u) << "the header's defines were not found";
    for (const auto& [name, value] : codes) {
        const std::u16string text = SystemText(value);
        EXPECT_GT(text.size(), 3u) << name;
        EXPECT_TRUE(text.ends_with(u".\r\n")) << name;
    }
    // An HRESULT that wraps a Win32 code must give the text of that code; E_ACCESSDENIED,
    // 0x80070005, wraps error 5 in the same way.
    EXPECT_EQ(SystemText(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT))),
              SystemText(ERROR_GRACEFUL_DISCONNECT));
    EXPECT_EQ(SystemText(static_cast<DWORD>(E_ACCESSDENIED)), SystemText(ERROR_ACCESS_DENIED));
}

TEST(SystemMessageTable, UnknownIdAndForeignLanguageFail)
{
    WCHAR buffer[256] = u"untouched";
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, 0x2BAD, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(std::u16string(buffer), u"untouched");
    // The wrapped form of an unknown code must fail with the same error as the plain one.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, static_cast<DWORD>(HRESULT_FROM_WIN32(0x2BAD)), 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED, LANG_USER_DEFAULT), SystemText(ERROR_ACCESS_DENIED));
    // The id exists but has no text in this language, so the error differs from the one for an
    // unknown id.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_ACCESS_DENIED, 0x0407, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST(FormatMessageBuffers, SizeRulesAndAllocatedBuffer)
{
    const std::u16string text = SystemText(ERROR_FILE_NOT_FOUND);
    const DWORD length = static_cast<DWORD>(text.size());
    WCHAR buffer[256];
    // The return value leaves out the terminator, so length + 1 characters is the smallest buffer
    // that works, and length, tried next, is one too few.
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, length + 1, nullptr), length);
    EXPECT_EQ(std::u16string(buffer), text);

    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, length, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], u'#') << "a short buffer is left as it was";

    // Starts as a non-null junk value, so the call has to overwrite it. With the allocate flag,
    // the buffer argument is really the address of this pointer, hence the cast, and the size may
    // be 0.
    LPWSTR allocated = reinterpret_cast<LPWSTR>(0x1);
    EXPECT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
              length);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string(allocated), text);
    EXPECT_EQ(LocalFree(allocated), nullptr);

    // The pointer still holds the freed address at this point; a failing call must set it to null,
    // so that a caller does not free it again.
    EXPECT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 0x2BAD, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(allocated, nullptr);
    EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_FILE_NOT_FOUND, 0, nullptr, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 1, 0, buffer, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "no source named";
}

// Formats a message given as a string. On failure it returns the error code in the text, such as
// "<failed 87>", so a case table can expect errors as well.
std::u16string FromString(const char16_t* message, DWORD flags, const DWORD_PTR* arguments = nullptr)
{
    // The array is passed only where the flags say it is one.
    if (!(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) arguments = nullptr;
    WCHAR buffer[512];
    // With the array flag the last parameter points to an array of DWORD_PTR, although its
    // declared type is va_list*; the cast only satisfies the signature.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | flags, message, 0, 0, buffer, 512,
                                        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    return length ? std::u16string(buffer, length) : u"<failed " + platform::Widen(std::to_string(GetLastError())) + u">";
}

// Covers the other way of passing arguments, a real va_list without the array flag. The list has
// to stay open until the call returns.
std::u16string FromStringList(const char16_t* message, ...)
{
    va_list list;
    va_start(list, message);
    WCHAR buffer[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, message, 0, 0, buffer, 512, &list);
    va_end(list);
    return length ? std::u16string(buffer, length) : u"<failed>";
}

TEST(FormatMessageText, InsertsEscapesAndWidth)
{
    // Each argument takes one pointer-sized slot, and the format in the message decides how it is
    // read: as a wide string, a signed number, hexadecimal or a narrow string.
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(u"file.txt"), static_cast<DWORD_PTR>(-5),
                                   0xBEEF, reinterpret_cast<DWORD_PTR>("narrow")};
    struct Case {
        const char16_t* message;
        DWORD flags;
        std::u16string expected;
    };
    // "%1!-10s!" pads the eight characters of file.txt with two spaces, and %0 ends the message. A
    // width in the low bits wraps at words: with 11, "alpha beta" takes 10 and gamma no longer
    // fits, while "gamma delta" fits exactly. A word longer than the width stays whole on its own
    // line. The mask value turns soft breaks into spaces but keeps %n. Error 87 follows from a
    // missing argument and from an unknown format letter.
    const Case cases[] = {
        {u"Cannot open %1 (%2!d!, 0x%3!08X!, %4!hs!).", FORMAT_MESSAGE_ARGUMENT_ARRAY,
         u"Cannot open file.txt (-5, 0x0000BEEF, narrow)."},
        {u"%2!d! then %1!-10s!|", FORMAT_MESSAGE_ARGUMENT_ARRAY, u"-5 then file.txt  |"},
        {u"Keep %1 and %2!d! as they are.", FORMAT_MESSAGE_IGNORE_INSERTS, u"Keep %1 and %2!d! as they are."},
        {u"100%% done%. %!%tend%0 never shown", FORMAT_MESSAGE_IGNORE_INSERTS, u"100% done. !\tend"},
        {u"first%nsecond", FORMAT_MESSAGE_IGNORE_INSERTS, u"first\r\nsecond"},
        {u"soft\r\nbreak\r\n", FORMAT_MESSAGE_IGNORE_INSERTS, u"soft\r\nbreak\r\n"},
        {u"soft\r\nbreak\r\n", FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"soft break "},
        {u"hard%nbreak\r\n", FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"hard\r\nbreak "},
        {u"alpha beta gamma delta", FORMAT_MESSAGE_IGNORE_INSERTS | 11, u"alpha beta\r\ngamma delta"},
        {u"a verylongword b", FORMAT_MESSAGE_IGNORE_INSERTS | 4, u"a\r\nverylongword\r\nb"},
        {u"Needs %1.", 0, u"<failed 87>"},
        {u"Bad %1!q!.", FORMAT_MESSAGE_ARGUMENT_ARRAY, u"<failed 87>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromString(c.message, c.flags, arguments), c.expected) << platform::Narrow(c.message);
    }
    // The inserts number the arguments, not their order in the text, and the 64-bit value must be
    // taken from the list at full size.
    EXPECT_EQ(FromStringList(u"%2!u! items in %1, %3!I64d! bytes", u"store", 7u, -1234567890123ll),
              u"7 items in store, -1234567890123 bytes");
}

// A message file written by the platform's writer, loaded as a data file.
class MessageFileTest : public PlatformTest {
protected:
    // Writes the table to a file and loads it as data. The caller owns the module and has to free
    // it.
    HMODULE LoadTable(const platform::MessageFileWriter& writer, const std::string& name = "table.dll")
    {
        const std::string path = root_ / name;
        EXPECT_TRUE(writer.Write(path));
        return LoadLibraryExW(platform::Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
    }
    // Returns the text, or the error code in angle brackets. Passing FORMAT_MESSAGE_FROM_SYSTEM in
    // flags adds the system table as a second source.
    static std::u16string Text(HMODULE module, DWORD id, DWORD language, DWORD flags = 0)
    {
        WCHAR buffer[256];
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS | flags, module,
                                            id, language, buffer, 256, nullptr);
        return length ? std::u16string(buffer, length) : u"<" + platform::Widen(std::to_string(GetLastError())) + u">";
    }
};

TEST_F(MessageFileTest, LooksUpByIdAndLanguage)
{
    platform::MessageFileWriter writer;
    ASSERT_TRUE(writer.Add(0xC1030013, u"Queue full.\r\n"));
    ASSERT_TRUE(writer.Add(0xC1030013, u"Warteschlange voll.\r\n", 0x0407));
    ASSERT_TRUE(writer.Add(0x00000010, u"German only.\r\n", 0x0407));
    ASSERT_TRUE(writer.Add(0x00000011, u"Neutral.\r\n", 0x0000));
    EXPECT_FALSE(writer.Add(0xC1030013, u"again")) << "an id has one text per language";
    const HMODULE module = LoadTable(writer);
    ASSERT_NE(module, nullptr);

    struct Case {
        DWORD id;
        DWORD language;
        DWORD flags;
        std::u16string expected;
    };
    // Language 0 searches in a default order, while a specific language must match: 0x040C gives
    // 1815 although the id exists. 317 means that the id was not found at all. With the system
    // flag added, the module still answers for its own ids, and the system table supplies
    // ERROR_ACCESS_DENIED, which the module lacks.
    const Case cases[] = {
        {0xC1030013, 0, 0, u"Queue full.\r\n"},
        {0xC1030013, 0x0409, 0, u"Queue full.\r\n"},
        {0xC1030013, 0x0407, 0, u"Warteschlange voll.\r\n"},
        {0xC1030013, LANG_USER_DEFAULT, 0, u"Queue full.\r\n"},
        {0xC1030013, 0x040C, 0, u"<1815>"},
        {0x00000010, 0, 0, u"German only.\r\n"},  // the default order ends with any language
        {0x00000011, 0, 0, u"Neutral.\r\n"},
        {0xC10300FF, 0, 0, u"<317>"},
        {ERROR_ACCESS_DENIED, 0, 0, u"<317>"},
        {ERROR_ACCESS_DENIED, 0, FORMAT_MESSAGE_FROM_SYSTEM, SystemText(ERROR_ACCESS_DENIED)},
        {0xC1030013, 0, FORMAT_MESSAGE_FROM_SYSTEM, u"Queue full.\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(module, c.id, c.language, c.flags), c.expected) << std::hex << c.id << " " << c.language;
    }
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(MessageFileTest, DamagedOrForeignFilesFailCleanly)
{
    platform::MessageFileWriter writer;
    writer.Add(1, u"one\r\n");
    writer.Add(2, u"two\r\n");
    const std::string whole = writer.Bytes();
    struct Case {
        std::string bytes;
        DWORD error;
    };
    std::string badOffset = whole;
    badOffset[16 + 8] = '\x7F';  // first text's offset far past the end
    // A damaged table and a file that is no table at all must give different errors. The truncated
    // copies lose the end of the last text or nearly everything after the first 20 bytes.
    const Case cases[] = {
        {whole.substr(0, whole.size() - 3), ERROR_INVALID_DATA},
        {whole.substr(0, 20), ERROR_INVALID_DATA},
        {badOffset, ERROR_INVALID_DATA},
        {"just some text, not a message file", ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The index gives each case its own file. It is raised here, so a failure message below
        // shows a number one higher than the one in the file name.
        const std::string path = root_ / ("bad" + std::to_string(index++) + ".dll");
        testsupport::WriteFile(path, c.bytes);
        const HMODULE module = LoadLibraryExW(platform::Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // Loading succeeds even for damaged contents; the error appears only when a message is
        // looked up.
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(Text(module, 1, 0), u"<" + platform::Widen(std::to_string(c.error)) + u">") << index;
        FreeLibrary(module);
    }
    testsupport::WriteFile(root_ / "empty.dll", "");
    // An empty file is the exception: the load itself fails.
    EXPECT_EQ(LoadLibraryExW(platform::Widen(root_ / "empty.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_FORMAT);
    // The program and code modules have no message table here.
    EXPECT_EQ(Text(nullptr, 1, 0), u"<1813>");
    EXPECT_EQ(Text(GetModuleHandleW(u"libplatform.so"), 1, 0), u"<1813>");
}

}  // namespace
