// The registrar against a real registry in a fresh machine root.
#include <cstring>

#include "Platform/Com/Registrar.h"
#include "RegistryHelpers.h"
#include "TestRoot.h"

namespace {

using namespace comtest;

// Runs registrar scripts without COM being initialised, since the registrar works on the registry
// alone.
class RegistrarTest : public testsupport::PlatformTest {
protected:
    // The standard parent keys have to exist before a test takes its first export, or they would
    // appear among the added keys.
    void SetUp() override { MakeStandardClassesKeys(); }
};

// Covers the script syntax: doubled quotes inside a string, a %MODULE% replacement, the value
// types s, d, q, b and m, and %% for a percent sign. In this raw literal \0 is two characters,
// which the registrar itself turns into the list separator.
const char16_t kScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'It''s a class'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Free'
            }
            Numbers
            {
                val Decimal = d 4294967295
                val Hex = d '0x1F'
                val Big = q 0x123456789
                val Bytes = b 00ff10
                val List = m 'one\0two'
                val Percent = s '100%%'
            }
        }
    }
    Ubra.Plain = s 'Plain'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
}
)";

TEST_F(RegistrarTest, RegistersWithReplacementsAndRemovesExactlyItsKeys)
{
    const std::string before = ExportClasses();
    // The name is given in lower case while the script says %MODULE%, so names have to match
    // regardless of case.
    platform::RegistrarReplacements replacements{{u"module", u"/opt/x/libX.so"}};
    std::string error;
    ASSERT_EQ(platform::RunRegistrarScript(kScript, true, replacements, &error), S_OK) << error;

    const std::u16string cls = u"CLSID\\{11111111-2222-3333-4444-555555555555}";
    EXPECT_EQ(ReadString(cls), u"It's a class");
    EXPECT_EQ(ReadString(cls + u"\\InprocServer32"), u"/opt/x/libX.so");
    EXPECT_EQ(ReadString(cls + u"\\InprocServer32", u"ThreadingModel"), u"Free");
    EXPECT_EQ(ReadString(cls + u"\\Numbers", u"Percent"), u"100%");
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_TRUE(ReadValue(cls + u"\\Numbers", u"Decimal", type, data));
    EXPECT_EQ(type, REG_DWORD);
    // 4294967295 is 0xFFFFFFFF, the largest number that a DWORD can hold.
    EXPECT_EQ(data, (std::vector<BYTE>{0xff, 0xff, 0xff, 0xff}));
    ASSERT_TRUE(ReadValue(cls + u"\\Numbers", u"Hex", type, data));
    // The quoted 0x1F is read as hexadecimal and stored low byte first, giving 1f 00 00 00.
    EXPECT_EQ(data, (std::vector<BYTE>{0x1f, 0, 0, 0}));
    ASSERT_TRUE(ReadValue(cls + u"\\Numbers", u"Big", type, data));
    EXPECT_EQ(type, REG_QWORD);
    // 0x123456789 needs more than 32 bits, so it also shows that a q value is not cut to a DWORD.
    EXPECT_EQ(data, (std::vector<BYTE>{0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}));
    ASSERT_TRUE(ReadValue(cls + u"\\Numbers", u"Bytes", type, data));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, (std::vector<BYTE>{0x00, 0xff, 0x10}));
    ASSERT_TRUE(ReadValue(cls + u"\\Numbers", u"List", type, data));
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The literal's own terminator supplies the second closing null: 3 + 1 + 3 + 1 + 1 makes 9
    // characters, or 18 bytes.
    const char16_t list[] = u"one\0two\0";
    EXPECT_EQ(data.size(), sizeof list);
    EXPECT_EQ(std::memcmp(data.data(), list, sizeof list), 0);

    // Lists keys only, so entries written with val do not appear. CLSID below Ubra.Plain has no
    // val and is therefore a key with a default value.
    EXPECT_EQ(Added(ExportedKeys(before), ExportedKeys(ExportClasses())),
              (std::set<std::string>{"CLSID\\{11111111-2222-3333-4444-555555555555}",
                                     "CLSID\\{11111111-2222-3333-4444-555555555555}\\INPROCSERVER32",
                                     "CLSID\\{11111111-2222-3333-4444-555555555555}\\NUMBERS", "UBRA.PLAIN",
                                     "UBRA.PLAIN\\CLSID"}));
    // The same script run with false removes what it added. NoRemove protects the CLSID parent, so
    // the export equals the earlier one.
    ASSERT_EQ(platform::RunRegistrarScript(kScript, false, replacements, &error), S_OK) << error;
    EXPECT_EQ(ExportClasses(), before);
}

TEST_F(RegistrarTest, ForceRemoveClearsStaleKeysAndPlainKeysKeepForeignChildren)
{
    const char16_t* script = u"HKCR { ForceRemove Ubra.Forced = s 'F' { Fresh } Ubra.Shared = s 'S' { Mine } }";
    platform::RegistrarReplacements none;
    HKEY key = nullptr;
    // Gives each of the two keys a child that the script does not name, as if left there by an
    // earlier version or another program.
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Ubra.Forced\\Stale", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Ubra.Shared\\Foreign", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegCloseKey(key);

    ASSERT_EQ(platform::RunRegistrarScript(script, true, none), S_OK);
    // ForceRemove deletes the whole old key before creating it again, so Stale is gone while Fresh
    // exists.
    EXPECT_FALSE(KeyExists(u"Ubra.Forced\\Stale"));
    EXPECT_TRUE(KeyExists(u"Ubra.Forced\\Fresh"));
    ASSERT_EQ(platform::RunRegistrarScript(script, false, none), S_OK);
    EXPECT_FALSE(KeyExists(u"Ubra.Forced"));
    // Removal takes the script's own child from the shared key but stops at the key itself,
    // because Foreign still lives there.
    EXPECT_FALSE(KeyExists(u"Ubra.Shared\\Mine"));
    EXPECT_TRUE(KeyExists(u"Ubra.Shared\\Foreign"));  // not the script's: the key stays
    // Removing what is not there is no error.
    EXPECT_EQ(platform::RunRegistrarScript(u"HKCR { Ubra.Never { Below } }", false, none), S_OK);
}

// Several scripts are valid up to their fault, so a registrar that wrote while still parsing would
// leave Ubra.A behind and the final comparison would fail.
TEST_F(RegistrarTest, BadScriptsChangeNothing)
{
    struct Case {
        const char16_t* script;
        const char* reason;
    };
    // Each script has a single fault and is paired with a piece of the message it must produce.
    // 4294967296 is one more than a DWORD can hold, and 0g contains a character that is not a
    // hexadecimal digit.
    const Case cases[] = {
        {u"HKCR { Ubra.A = s 'unterminated }", "unterminated"},
        {u"HKXX { Ubra.A }", "unknown root"},
        {u"HKCR { Ubra.A = s '%NOPE%' }", "unknown replacement"},
        {u"HKCR { Ubra.A { val X = d 4294967296 } }", "32-bit"},
        {u"HKCR { Ubra.A { val X = z 1 } }", "value type"},
        {u"HKCR { Ubra.A { val X = b 0g } }", "hex"},
        {u"HKCR { Ubra.A = s 'x' { Ubra.B }", "'}'"},
        {u"HKCR { Ubra.A\\B }", "'\\'"},
    };
    const std::string before = ExportClasses();
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::RunRegistrarScript(c.script, true, {}, &error), E_INVALIDARG) << platform::Narrow(c.script);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A result of 0 from rfind with start position 0 means that the message begins with the
        // line prefix.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
    EXPECT_EQ(ExportClasses(), before);
}

TEST_F(RegistrarTest, TypeLibraryKeysComeAndGoExactly)
{
    // The two entries differ in the flag that decides whether the interface gets keys: IAuto is
    // set and is registered, ICustom is not and is left out.
    const platform::InterfaceInfo interfaces[] = {
        {u"IAuto", platform::MakeGuid("{AAAAAAAA-0000-0000-0000-000000000001}"), true, 3},
        {u"ICustom", platform::MakeGuid("{AAAAAAAA-0000-0000-0000-000000000002}"), false, 1},
    };
    // The version is 1 and 10. Type library keys write it in hexadecimal, so the key is named 1.a
    // and not 1.10.
    const platform::TypeLibInfo library{
        u"ALib", platform::MakeGuid("{AAAAAAAA-0000-0000-0000-0000000000FF}"), 1, 10, u"A library", interfaces, 2};
    const std::string before = ExportClasses();
    ASSERT_EQ(platform::RegisterTypeLibInfo(library, u"/opt/a/libA.so"), S_OK);
    const std::u16string lib = u"TypeLib\\{AAAAAAAA-0000-0000-0000-0000000000FF}\\1.a";
    EXPECT_EQ(ReadString(lib), u"A library");
    EXPECT_EQ(ReadString(lib + u"\\0\\win32"), u"/opt/a/libA.so");
    EXPECT_EQ(ReadString(lib + u"\\FLAGS"), u"0");
    // The help directory is the library's path without the file name.
    EXPECT_EQ(ReadString(lib + u"\\HELPDIR"), u"/opt/a");
    const std::u16string itf = u"Interface\\{AAAAAAAA-0000-0000-0000-000000000001}";
    EXPECT_EQ(ReadString(itf), u"IAuto");
    // Interfaces registered this way name the system's automation marshaller as their proxy, so
    // they need no proxy of their own.
    EXPECT_EQ(ReadString(itf + u"\\ProxyStubClsid32"), platform::GuidToString(CLSID_PSAutomation));
    EXPECT_EQ(ReadString(itf + u"\\TypeLib"), u"{AAAAAAAA-0000-0000-0000-0000000000FF}");
    EXPECT_EQ(ReadString(itf + u"\\TypeLib", u"Version"), u"1.a");
    EXPECT_FALSE(KeyExists(u"Interface\\{AAAAAAAA-0000-0000-0000-000000000002}"));  // its proxy/stub registers it

    // Removal needs no path, since the identifiers and the version are enough to find the keys.
    ASSERT_EQ(platform::UnRegisterTypeLibInfo(library), S_OK);
    EXPECT_EQ(ExportClasses(), before);
}

}  // namespace
