// `platform reg` from the shell, in the machine root that PLATFORM_ROOT names.
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"

namespace {

using namespace registrytest;

// Inside single quotes the shell leaves backslashes, percent signs, spaces and double quotes
// alone. A single quote has to close the string, appear escaped and open it again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The tool runs as a process of its own, while Stored() reads the registry from the test process.
// What a command wrote is thus checked through the stored data as well as through the tool's own
// output.
class RegTool : public RegistryTest {
protected:
    // Runs `platform reg ARGS` (each argument quoted for the shell), with
    // `input` on its standard input; answers the exit code, output in `out`.
    int Reg(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& input = "")
    {
        // printf gets the input as an argument to %s, so percent signs and backslashes in it pass
        // unchanged. The shell reports the status of the last command in a pipe, which is the
        // tool's. Empty input ends at once, so a question from the tool meets end of input and
        // does not wait for a terminal.
        std::string command = "printf %s " + Quote(input) + " | " + testsupport::ProgramPath("platform") + " reg";
        for (const auto& arg : args) command += " " + Quote(arg);
        std::string output;
        const int code = testsupport::RunCommand(command, &output, true);
        // The text replaces what the caller's string held, so one string can serve several calls.
        if (out != nullptr) *out = output;
        return code;
    }

    // If the key cannot be opened, the result is empty and type keeps the caller's value. The key
    // is opened as SOFTWARE although the commands write Software, which relies on key names
    // ignoring case.
    std::vector<BYTE> Stored(const char16_t* name, DWORD& type)
    {
        Key key;
        std::vector<BYTE> data;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ubra Test", 0, KEY_READ, key.out()) == ERROR_SUCCESS) {
            Get(key.get(), name, type, data);
        }
        return data;
    }
};

TEST_F(RegTool, AddStoresEachTypeAndQueryShowsIt)
{
    struct Case {
        const char* type;
        const char* data;
        DWORD storedType;
        std::vector<BYTE> stored;
        const char* shown;
    };
    // Numbers are accepted in decimal or with 0x and shown in lower-case hex, so 31 comes back as
    // 0x1f. The REG_QWORD row is 2 to the power 32, whose single set bit falls in the fifth byte
    // of the little-endian data. In REG_MULTI_SZ data, a backslash and a 0 separate the strings on
    // the command line. The length 15 counts 1, Counter and café with a zero after each (2 + 8 +
    // 5); without it the literal would end at its first zero.
    const Case cases[] = {
        {"REG_SZ", "hello world", REG_SZ, Bytes(u"hello world"), "hello world"},
        {"REG_EXPAND_SZ", "%TEMP%\\x", REG_EXPAND_SZ, Bytes(u"%TEMP%\\x"), "%TEMP%\\x"},
        {"REG_DWORD", "31", REG_DWORD, Dword(31), "0x1f"},
        {"reg_dword", "0xFFFFFFFF", REG_DWORD, Dword(0xFFFFFFFFu), "0xffffffff"},
        {"REG_QWORD", "0x100000000", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, "0x100000000"},
        {"REG_MULTI_SZ", "1\\0Counter\\0caf\xc3\xa9", REG_MULTI_SZ,
         Bytes(std::u16string(u"1\0Counter\0caf\u00e9\0", 15)), "1\\0Counter\\0caf\xc3\xa9"},
        {"REG_BINARY", "01ffA0", REG_BINARY, {0x01, 0xFF, 0xA0}, "01FFA0"},
        {"REG_NONE", "", REG_NONE, {}, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // Every row writes the same value name, so from the second row on /f replaces an existing
        // value, its type included.
        ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Value", "/t", c.type, "/d", c.data, "/f"}, &out), 0)
            << c.type << ": " << out;
        EXPECT_EQ(out, "The operation completed successfully.\n");
        DWORD type = 0;
        EXPECT_EQ(Stored(u"Value", type), c.stored) << c.type;
        EXPECT_EQ(type, c.storedType) << c.type;
        // The value is asked for in lower case, but the output must show the name as stored,
        // Value.
        ASSERT_EQ(Reg({"query", "HKEY_LOCAL_MACHINE\\Software\\Ubra Test", "/v", "value"}, &out), 0) << out;
        // The name comes from the stored type and not from the row's text, because the reg_dword
        // row must be shown in upper case.
        const std::string typeName = c.storedType == REG_SZ          ? "REG_SZ"
                                     : c.storedType == REG_EXPAND_SZ ? "REG_EXPAND_SZ"
                                     : c.storedType == REG_DWORD     ? "REG_DWORD"
                                     : c.storedType == REG_QWORD     ? "REG_QWORD"
                                     : c.storedType == REG_MULTI_SZ  ? "REG_MULTI_SZ"
                                     : c.storedType == REG_BINARY    ? "REG_BINARY"
                                                                     : "REG_NONE";
        EXPECT_EQ(out, "\nHKEY_LOCAL_MACHINE\\Software\\Ubra Test\n    Value    " + typeName + "    " + c.shown +
                           "\n\n")
            << c.type;
    }
    // Shows that the data went into this test's own root.
    EXPECT_TRUE(testsupport::FileExists(root_ / "registry/registry.txt"));
}

TEST_F(RegTool, QueryListsValuesThenSubKeysAndWithSTheWholeTree)
{
    ASSERT_EQ(Reg({"add", "HKCR\\AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}", "/ve", "/d", "Ubrasvc", "/f"}), 0);
    ASSERT_EQ(Reg({"add", "HKCR\\AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}", "/v", "LocalService", "/d", "Ubrasvc",
                   "/f"}),
              0);
    ASSERT_EQ(Reg({"add", "HKCR\\AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}\\Sub", "/v", "n", "/t", "REG_DWORD",
                   "/d", "1", "/f"}),
              0);
    std::string out;
    // The key was added with 41d3 and is queried with 41D3. The lookup ignores case, and the
    // output repeats the path as typed, also in front of the subkey, with the root's short name
    // written out.
    ASSERT_EQ(Reg({"query", "hkcr\\AppID\\{50E4FA83-1050-41D3-8B90-5B3D15EFB0E0}"}, &out), 0);
    EXPECT_EQ(out,
              "\nHKEY_CLASSES_ROOT\\AppID\\{50E4FA83-1050-41D3-8B90-5B3D15EFB0E0}\n"
              "    (Default)    REG_SZ    Ubrasvc\n"
              "    LocalService    REG_SZ    Ubrasvc\n"
              "\n"
              "HKEY_CLASSES_ROOT\\AppID\\{50E4FA83-1050-41D3-8B90-5B3D15EFB0E0}\\Sub\n");
    // The same keys are reached through HKLM\SOFTWARE\Classes, which HKCR stands for. Below the
    // typed path the names appear as they were stored, here with 41d3.
    ASSERT_EQ(Reg({"query", "HKLM\\SOFTWARE\\Classes\\AppID", "/s"}, &out), 0);
    // A blank line follows a key's values. AppID has none, so its line is followed directly by the
    // next key.
    EXPECT_EQ(out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\AppID\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}\n"
              "    (Default)    REG_SZ    Ubrasvc\n"
              "    LocalService    REG_SZ    Ubrasvc\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\AppID\\{50E4FA83-1050-41d3-8B90-5B3D15EFB0E0}\\Sub\n"
              "    n    REG_DWORD    0x1\n"
              "\n");
    // With /s the value name is searched for in the whole tree. Sub has no LocalService, so there
    // is one match.
    ASSERT_EQ(Reg({"query", "HKCR\\AppID", "/v", "LocalService", "/s"}, &out), 0);
    EXPECT_NE(out.find("End of search: 1 match(es) found."), std::string::npos) << out;
}

TEST_F(RegTool, FailuresExitWithOneAndAnErrorLine)
{
    // Gives the missing-value rows an existing key to look in, and the overwrite check at the end
    // a value to protect.
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Name", "/d", "first", "/f"}), 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // These command lines are well formed but cannot be carried out, which gives exit code 1. A
    // bare root is refused as a key name for deletion, while SOFTWARE\Classes is a valid name that
    // may not be deleted.
    const Case cases[] = {
        {{"query", "HKLM\\Software\\Missing"}, "ERROR: The system was unable to find the specified registry key or value."},
        {{"query", "HKLM\\Software\\Ubra Test", "/v", "Missing"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"query", "HKXX\\Software"}, "ERROR: Invalid key name."},
        {{"delete", "HKLM", "/f"}, "ERROR: Invalid key name."},
        {{"delete", "HKLM\\Software\\Ubra Test", "/v", "Missing", "/f"},
         "ERROR: The system was unable to find the specified registry key or value."},
        {{"delete", "HKLM\\SOFTWARE\\Classes", "/f"}, "ERROR: Access is denied."},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Reg(c.args, &out), 1) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        // rfind with position 0 can match just at the start, so this asks whether the output
        // begins with the message.
        EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
    }
    // A command line that is wrong: the reason and the usage, exit 2, and
    // nothing written.
    const Case wrong[] = {
        {{"add", "HKLM\\Software\\Ubra Test", "/v", "n", "/t", "REG_DWORD", "/d", "0x100000000", "/f"},
         "platform reg: \"0x100000000\" is no REG_DWORD data"},
        {{"add", "HKLM\\Software\\Ubra Test", "/v", "n", "/t", "REG_DWORD", "/d", "12x", "/f"},
         "platform reg: \"12x\" is no REG_DWORD data"},
        {{"add", "HKLM\\Software\\Ubra Test", "/v", "n", "/t", "REG_BOGUS", "/f"}, "platform reg: unknown type REG_BOGUS"},
        {{"add", "HKLM\\Software\\Ubra Test", "/v", "n", "/ve", "/f"},
         "platform reg: /v, /ve and /va exclude each other"},
        {{"add", "HKLM\\Software\\Ubra Test", "/v"}, "platform reg: /v needs a value"},
        {{"query"}, "platform reg: QUERY takes one key name"},
        {{"frobnicate"}, "platform reg: unknown operation frobnicate"},
    };
    for (const auto& c : wrong) {
        std::string out;
        EXPECT_EQ(Reg(c.args, &out), 2) << c.message;
        // The reason must come first, with the usage on the line right after it.
        EXPECT_EQ(out.rfind(std::string(c.message) + "\nusage: platform reg QUERY", 0), 0u) << out;
    }
    std::string listing;
    ASSERT_EQ(Reg({"query", "HKLM\\Software\\Ubra Test"}, &listing), 0);
    // The spaces around n are those of a value line, so the n in other words of the listing cannot
    // match.
    EXPECT_EQ(listing.find("    n    "), std::string::npos) << listing;
    // Without /f an existing value is overwritten only when the user agrees.
    std::string out;
    // A refusal counts as failure and leaves the old data in place.
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Name", "/d", "second"}, &out, "n\n"), 1);
    DWORD type = 0;
    EXPECT_EQ(Stored(u"Name", type), Bytes(u"first"));
    EXPECT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Name", "/d", "second"}, &out, "yes\n"), 0) << out;
    EXPECT_EQ(Stored(u"Name", type), Bytes(u"second"));
}

TEST_F(RegTool, DeleteRemovesAValueAllValuesOrTheTree)
{
    // No type or data is given, yet the stored value is not empty, as the check on b shows. Empty
    // data from Stored() can therefore stand for a deleted value below.
    for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", name, "/f"}), 0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test\\Sub\\Deep", "/f"}), 0);
    std::string out;
    // The value was added as a, so deleting A also checks that value names ignore case.
    ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Ubra Test", "/v", "A", "/f"}, &out), 0) << out;
    DWORD type = 0;
    EXPECT_TRUE(Stored(u"a", type).empty());
    EXPECT_FALSE(Stored(u"b", type).empty());
    // /va empties the key but keeps it and its subkeys. The listing then has the key's line, no
    // values, and Sub; Deep is missing because a query without /s goes one level down.
    ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Ubra Test", "/va", "/f"}, &out), 0) << out;
    ASSERT_EQ(Reg({"query", "HKLM\\Software\\Ubra Test"}, &out), 0);
    EXPECT_EQ(out, "\nHKEY_LOCAL_MACHINE\\Software\\Ubra Test\n\nHKEY_LOCAL_MACHINE\\Software\\Ubra Test\\Sub\n");
    // The refused deletion has to leave the key there, or the next command would find nothing to
    // delete.
    EXPECT_EQ(Reg({"delete", "HKLM\\Software\\Ubra Test"}, &out, "no\n"), 1);
    // Removes the key with both levels below it.
    ASSERT_EQ(Reg({"delete", "HKLM\\Software\\Ubra Test", "/f"}, &out), 0) << out;
    EXPECT_EQ(Reg({"query", "HKLM\\Software\\Ubra Test"}), 1);
}

TEST_F(RegTool, ExportWritesARegFile)
{
    // The backslashes and double quotes in this data must be escaped in the exported file.
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/ve", "/d", "C:\\Program Files\\\"x\"", "/f"}), 0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Count", "/t", "REG_DWORD", "/d", "31", "/f"}), 0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a", "/f"}), 0);
    // Sixty hex digits make 30 bytes, enough to force a line break: 22 bytes stand on the first
    // line and 8 on the continuation.
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test", "/v", "Blob", "/t", "REG_BINARY", "/d",
                   std::string(60, 'a'), "/f"}),
              0);
    ASSERT_EQ(Reg({"add", "HKLM\\Software\\Ubra Test\\Sub", "/v", "Big", "/t", "REG_QWORD", "/d", "1", "/f"}), 0);
    const std::string file = root_ / "export.reg";
    std::string out;
    ASSERT_EQ(Reg({"export", "HKLM\\Software\\Ubra Test", file}, &out), 0) << out;

    const std::string bytes = testsupport::ReadFile(file);
    ASSERT_GE(bytes.size(), 2u);
    // The file must open with the byte order mark of little-endian UTF-16.
    ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::u16string text;
    // Joins byte pairs after the mark, low byte first: 57 00 gives W. The BYTE casts keep values
    // from 0x80 up from turning negative where char is signed.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(char16_t(BYTE(bytes[i]) | BYTE(bytes[i + 1]) << 8));
    // The default value is written as @. Numbers in dword: form are eight hex digits, so 31 is
    // 0000001f, while hex forms list the stored bytes in order. Multi shows a, its terminator and
    // the zero that ends the list, two bytes each.
    EXPECT_EQ(platform::Narrow(text),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ubra Test]\r\n"
              "@=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
              "\"Count\"=dword:0000001f\r\n"
              "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
              "\"Blob\"=hex:aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,aa,\\\r\n"
              "  aa,aa,aa,aa,aa,aa,aa,aa\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ubra Test\\Sub]\r\n"
              "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
              "\r\n");

    // An existing file is replaced only with /y or the user's consent.
    testsupport::WriteFile(file, "keep");
    // Declining gives exit code 1 and must leave the file's content as it was.
    EXPECT_EQ(Reg({"export", "HKLM\\Software\\Ubra Test", file}, &out, "n\n"), 1);
    EXPECT_EQ(testsupport::ReadFile(file), "keep");
    EXPECT_EQ(Reg({"export", "HKLM\\Software\\Ubra Test", file, "/y"}, &out), 0) << out;
    // Exporting the unchanged key again has to give the same bytes, with nothing left of the old
    // content.
    EXPECT_EQ(testsupport::ReadFile(file), bytes);
    EXPECT_EQ(Reg({"export", "HKLM\\Software\\Missing", root_ / "missing.reg"}, &out), 1);
}

}  // namespace
