// The configured key of the service, and the built-in key as its default.
#include "Common/Signature/SignatureVerifierKeySetting.h"
#include "Platform/Registry/Registry.h"
#include "SignatureFixture.h"

namespace signtest {
namespace {

// Widens each character with a zero high byte, so it is right for ASCII input alone. "AB" becomes
// 41 00 42 00, and the terminator adds 00 00.
std::string Utf16(const std::string& text, bool terminator)
{
    std::string bytes;
    for (const char c : text) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    if (terminator) bytes.append(2, '\0');
    return bytes;
}

LONG VerifyWith(const SignatureVerifierKeySetting& setting, const std::string& data)
{
    return setting.verify(data.data(), LONG(data.size()), nullptr);
}

// The length goes along with the pointer, so zero bytes inside a record or UTF-16 text do not cut
// the value short.
SignatureVerifierKeySetting FromValue(DWORD type, const std::string& bytes)
{
    return SignatureVerifierKeySetting::fromValue(type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

TEST_F(SignatureTest, ConfiguredKeyReplacesTheBuiltinKey)
{
    // The fixture carries an entry of the built-in key, while signedA carries one of keyA_.
    // Verifying both shows which key a setting really uses: the right one gives SIGN_OK, the other
    // SIGN_E_NOENTRY.
    const std::string fixture =
        testsupport::ReadFile(testsupport::SourceDir() + "/Tests/Common/SignatureVerifier/builtin-signed.bin");
    const std::string signedA = sign(SomeData(900), keyA_);
    const SignatureVerifierKeySetting absent;
    EXPECT_TRUE(absent.isBuiltin());
    EXPECT_EQ(VerifyWith(absent, fixture), SIGN_OK);
    EXPECT_EQ(VerifyWith(absent, signedA), SIGN_E_NOENTRY);

    const std::string text = textForm(keyA_);
    struct SettingCase {
        const char* name;
        DWORD type;
        std::string bytes;
        LONG status;
    };
    // A flipped bit in byte 20 leaves the length right and the stored checksum wrong. Unlike the
    // table's broken settings, this one is checked through verify alone and not through status().
    std::string badRecord = keyA_.record;
    badRecord[20] ^= 1;
    // The non-ASCII case overwrites bytes 10 and 11, which are the sixth UTF-16 unit, with U+00E9.
    // Dropping four characters with substr(4) removes the "0001" header, and type 4 is the
    // registry's REG_DWORD.
    const std::vector<SettingCase> cases = {
        {"text with terminator", SignatureVerifierKeySetting::TypeText, Utf16(text, true), SIGN_OK},
        {"text without terminator", SignatureVerifierKeySetting::TypeText, Utf16(text, false), SIGN_OK},
        {"raw record", SignatureVerifierKeySetting::TypeBinary, keyA_.record, SIGN_OK},
        {"text form as binary", SignatureVerifierKeySetting::TypeBinary, text, SIGN_OK},
        {"raw record cut short", SignatureVerifierKeySetting::TypeBinary, keyA_.record.substr(0, 100), SIGN_E_BADKEY},
        {"text that is not ASCII", SignatureVerifierKeySetting::TypeText, Utf16(text, true).replace(10, 2, "\xE9\x00", 2),
         SIGN_E_BADKEY},
        {"empty text", SignatureVerifierKeySetting::TypeText, Utf16("", true), SIGN_E_BADKEY},
        {"text shorter than its header", SignatureVerifierKeySetting::TypeText, Utf16("00", true), SIGN_E_BADKEY},
        {"text without its header", SignatureVerifierKeySetting::TypeText, Utf16(text.substr(4), true),
         SIGN_E_BADKEY},
        {"a number", 4, std::string("\x01\x00\x00\x00", 4), SIGN_E_BADKEY},
    };
    for (const SettingCase& c : cases) {
        const SignatureVerifierKeySetting setting = FromValue(c.type, c.bytes);
        // A broken setting also counts as configured; isBuiltin() is true just when there is no
        // setting.
        EXPECT_FALSE(setting.isBuiltin()) << c.name;
        EXPECT_EQ(setting.status(), c.status) << c.name;
        if (c.status == SIGN_OK) {
            EXPECT_EQ(VerifyWith(setting, signedA), SIGN_OK) << c.name;
            // The operator's key replaces the built-in one, it is not added to it.
            EXPECT_EQ(VerifyWith(setting, fixture), SIGN_E_NOENTRY) << c.name;
        } else {
            // A broken setting is an error, never a quiet return to the built-in key.
            EXPECT_EQ(VerifyWith(setting, fixture), SIGN_E_BADKEY) << c.name;
        }
    }
    // A record whose checksum no longer holds is refused when it is used.
    EXPECT_EQ(VerifyWith(FromValue(SignatureVerifierKeySetting::TypeBinary, badRecord), signedA), SIGN_E_BADKEY);
}

// RegCreateKeyExW opens the key if it already exists, so repeated calls replace the one value. A
// failed ASSERT leaves this helper but not the test that called it.
void StoreValue(DWORD type, const std::string& bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SignatureVerifierKeySetting::RegistryPath, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, SignatureVerifierKeySetting::ValueName, 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The steps share one registry value and depend on their order: the first read needs a root where
// nothing is stored yet, and each later store replaces the one before.
TEST_F(SignatureTest, SettingIsReadFromTheServiceKey)
{
    const std::string signedA = sign(SomeData(600), keyA_);
    EXPECT_TRUE(SignatureVerifierKeySetting::read().isBuiltin());  // no key at all

    StoreValue(REG_DWORD, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(SignatureVerifierKeySetting::read().status(), SIGN_E_BADKEY);

    StoreValue(REG_SZ, Utf16(textForm(keyA_), true));
    SignatureVerifierKeySetting setting = SignatureVerifierKeySetting::read();
    EXPECT_FALSE(setting.isBuiltin());
    EXPECT_EQ(VerifyWith(setting, signedA), SIGN_OK);

    // signedA has no entry of keyB_, so SIGN_E_NOENTRY proves that this read picked up the new
    // value and kept nothing of keyA_.
    StoreValue(REG_BINARY, keyB_.record);
    EXPECT_EQ(VerifyWith(SignatureVerifierKeySetting::read(), signedA), SIGN_E_NOENTRY);

    // One byte above the limit is enough for the value to be refused.
    StoreValue(REG_BINARY, std::string(SignatureVerifierKeySetting::MaxValueBytes + 1, 'A'));
    EXPECT_EQ(SignatureVerifierKeySetting::read().status(), SIGN_E_BADKEY);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, SignatureVerifierKeySetting::RegistryPath, 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // Deleting the value leaves the key itself in place, so this covers an existing key without a
    // setting, where the first read had no key at all.
    EXPECT_EQ(RegDeleteValueW(key, SignatureVerifierKeySetting::ValueName), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(SignatureVerifierKeySetting::read().isBuiltin());
}

}  // namespace
}  // namespace signtest
