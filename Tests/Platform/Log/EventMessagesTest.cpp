// `platform eventlog` shows each record as an event viewer does: the message
// of its event id from the message files its source registers, with the
// record's strings in the inserts; --raw, and records without a message,
// show the strings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Platform/Modules/MessageFile.h"
#include "Platform/Windows.h"
#include "TestRoot.h"

namespace {

constexpr const char16_t* kSourcesKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// The text column of each line.
std::vector<std::string> Texts(const std::string& output)
{
    std::vector<std::string> texts;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.rfind('\t') + 1));
    return texts;
}

class EventMessages : public testsupport::PlatformTest {
protected:
    void SetUp() override
    {
        platform::MessageFileWriter writer;
        writer.Add(0xC10B000B, u"The service %1 was started in %2.\r\n");
        writer.Add(0x00000007, u"A text without inserts,\r\nover two lines.\r\n");
        writer.Add(0x00000009, u"%1 and %3\r\n");
        ASSERT_TRUE(writer.Write(root_ / "messages.msg"));
        platform::MessageFileWriter second;
        second.Add(0x0000000A, u"From the second file: %1.\r\n");
        ASSERT_TRUE(second.Write(root_ / "more.msg"));
    }

    static void Register(const std::u16string& source, DWORD type, const std::u16string& files)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kSourcesKey + source).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"EventMessageFile", 0, type, reinterpret_cast<const BYTE*>(files.c_str()),
                                 static_cast<DWORD>((files.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    static void Report(const std::u16string& source, DWORD id, std::vector<std::u16string> strings)
    {
        HANDLE handle = RegisterEventSourceW(nullptr, source.c_str());
        ASSERT_NE(handle, nullptr);
        std::vector<LPCWSTR> pointers;
        for (const auto& s : strings) pointers.push_back(s.c_str());
        ASSERT_TRUE(ReportEventW(handle, EVENTLOG_INFORMATION_TYPE, 0, id, nullptr, static_cast<WORD>(pointers.size()),
                                 0, pointers.data(), nullptr));
        DeregisterEventSourceW(handle);
    }

    std::vector<std::string> EventLog(const std::string& arguments)
    {
        std::string output;
        EXPECT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") + " eventlog " + arguments, &output), 0);
        return Texts(output);
    }
};

TEST_F(EventMessages, RecordsShowTheirSourcesMessagesWithTheInsertsFilled)
{
    // The files by an environment string, a missing file first, the one
    // holding the text last.
    setenv("UBRA_TEST_MESSAGES", root_.path().c_str(), 1);
    Register(u"Ubra Test", REG_EXPAND_SZ,
             u"%UBRA_TEST_MESSAGES%/missing.msg;%UBRA_TEST_MESSAGES%/messages.msg;%UBRA_TEST_MESSAGES%/more.msg");
    Register(u"Unexpanded", REG_SZ, platform::Widen(root_ / "messages.msg"));
    struct Case {
        std::u16string source;
        DWORD id;
        std::vector<std::u16string> strings;
        std::string shown;
        std::string raw;
    };
    const Case cases[] = {
        {u"Ubra Test", 0xC10B000B, {u"ubrasvc", u"the root"}, "The service ubrasvc was started in the root.",
         "ubrasvc | the root"},
        {u"Ubra Test", 7, {u"ignored"}, "A text without inserts, over two lines.", "ignored"},
        // An insert without its string stays as written.
        {u"Ubra Test", 9, {u"one"}, "one and %3", "one"},
        {u"Ubra Test", 10, {u"two"}, "From the second file: two.", "two"},
        // Source names are compared without regard to case.
        {u"ubra TEST", 7, {}, "A text without inserts, over two lines.", ""},
        // An id no file has, and a source that registers no file: the strings.
        {u"Ubra Test", 11, {u"a", u"b"}, "a | b", "a | b"},
        {u"Nobody", 0xC10B000B, {u"x"}, "x", "x"},
        {u"Unexpanded", 0xC10B000B, {u"a", u"b"}, "The service a was started in b.", "a | b"},
    };
    for (const Case& c : cases) Report(c.source, c.id, c.strings);
    const std::vector<std::string> shown = EventLog("");
    const std::vector<std::string> raw = EventLog("--raw");
    ASSERT_EQ(shown.size(), std::size(cases));
    ASSERT_EQ(raw.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(shown[i], cases[i].shown) << i;
        EXPECT_EQ(raw[i], cases[i].raw) << i;
    }
    EXPECT_EQ(EventLog("--source nobody"), std::vector<std::string>{"x"});
}

TEST_F(EventMessages, AFileThatIsNoMessageFileLeavesTheStrings)
{
    testsupport::WriteFile(root_ / "garbage.msg", "not a message file at all");
    Register(u"Broken", REG_SZ, platform::Widen(root_ / "garbage.msg"));
    Report(u"Broken", 7, {u"kept"});
    EXPECT_EQ(EventLog(""), std::vector<std::string>{"kept"});
}

}  // namespace
