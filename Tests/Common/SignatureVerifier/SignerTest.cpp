// The signer program as an operator uses it.
#include "SignatureFixture.h"

#include <sys/stat.h>

namespace signtest {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Guards the exclusive create in SignerKey::save: a second genkey on the same path has to fail and
// leave the first key byte for byte as it was.
TEST_F(SignatureTest, PrivateKeyFileIsOwnerOnlyAndNeverOverwritten)
{
    struct stat info {};
    ASSERT_EQ(::stat(keyA_.privatePath.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions for
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string before = ReadFile(keyA_.privatePath);
    std::string output;
    // The identifier has 23 characters, the shortest allowed, so the refusal comes from the
    // existing file and not from the identifier check.
    EXPECT_NE(RunSigner("genkey --id operator-key-alpha-0001 --private " + keyA_.privatePath, &output), 0);
    EXPECT_EQ(ReadFile(keyA_.privatePath), before);
    // The public record holds no private part: it is what the key file derives.
    EXPECT_EQ(RunSigner("public --private " + keyA_.privatePath + " --out " + file("again.public"), &output), 0) << output;
    // The key file holds only the identifier and x. Equal records therefore show that y and g*y
    // are derived again to the same values, and that the record has no random part.
    EXPECT_EQ(ReadFile(file("again.public")), keyA_.record);
}

// Each refusal must end with a nonzero status and some message, and must leave the input files
// alone. The sign cases give no --out, so a command that wrongly went ahead would replace its
// input, which the comparisons would show.
TEST_F(SignatureTest, SignerRefusesBadInput)
{
    struct Refusal {
        const char* name;
        std::string arguments;
    };
    WriteFile(file("signed"), sign(SomeData(200), keyA_));
    WriteFile(file("empty"), "");
    WriteFile(file("plain"), SomeData(200));
    const std::vector<Refusal> refusals = {
        {"data that already ends in an entry", "sign --private " + keyA_.privatePath + " " + file("signed")},
        {"empty data", "sign --private " + keyA_.privatePath + " " + file("empty")},
        {"countersigning unsigned data", "countersign --private " + keyA_.privatePath + " " + file("plain")},
        {"a missing key", "sign --private " + file("nokey") + " " + file("plain")},
        {"an identifier of 22 characters", "genkey --id abcdefghijklmnopqrstuv --private " + file("short.key")},
        {"no command", ""},
    };
    for (const Refusal& refusal : refusals) {
        // The contents are read anew for each case, so a change is reported under the name of the
        // case that made it.
        const std::string signedBefore = ReadFile(file("signed"));
        const std::string plainBefore = ReadFile(file("plain"));
        std::string output;
        EXPECT_NE(RunSigner(refusal.arguments, &output), 0) << refusal.name;
        EXPECT_FALSE(output.empty()) << refusal.name;
        EXPECT_EQ(ReadFile(file("signed")), signedBefore) << refusal.name;
        EXPECT_EQ(ReadFile(file("plain")), plainBefore) << refusal.name;
    }
    // generate checks the identifier before save is reached, so the refused 22-character
    // identifier must leave no key file behind.
    EXPECT_FALSE(testsupport::FileExists(file("short.key")));
}

// Signs the same data twice with one key. A new k changes R, and with it e and s, so the signature
// text must differ while both entries verify.
TEST_F(SignatureTest, EverySignatureTakesAFreshNonce)
{
    const std::string data = SomeData(256);
    const std::string first = lastEntry(sign(data, keyA_));
    const std::string second = lastEntry(sign(data, keyA_));
    // The first 26 bytes are the 4-byte start marker and the 22 identifier characters, which
    // depend on the key alone. The 36 characters after them hold s and e.
    EXPECT_EQ(first.substr(0, 26), second.substr(0, 26));  // markers and key identifier
    EXPECT_NE(first.substr(26, 36), second.substr(26, 36));
    EXPECT_EQ(Verify(data + first, {keyA_.record.data()}), SIGN_OK);
    EXPECT_EQ(Verify(data + second, {keyA_.record.data()}), SIGN_OK);
}

// Covers both destinations of sign. The run with --out comes first and must leave the input
// unsigned; otherwise the in-place run after it would be refused for data that already ends in an
// entry.
TEST_F(SignatureTest, SignsToANewFileOrInPlace)
{
    const std::string data = SomeData(500);
    WriteFile(file("input"), data);
    ::chmod(file("input").c_str(), 0640);
    std::string output;
    ASSERT_EQ(RunSigner("sign --private " + keyA_.privatePath + " --out " + file("output") + " " + file("input"), &output),
              0)
        << output;
    EXPECT_EQ(ReadFile(file("input")), data);
    const std::string signedData = ReadFile(file("output"));
    // Signing only appends: the output is the 500 data bytes and one 64-byte entry.
    EXPECT_EQ(signedData.size(), data.size() + EntrySize);
    EXPECT_EQ(Verify(signedData, {keyA_.record.data()}), SIGN_OK);

    ASSERT_EQ(RunSigner("sign --private " + keyA_.privatePath + " " + file("input"), &output), 0) << output;
    EXPECT_EQ(Verify(ReadFile(file("input")), {keyA_.record.data()}), SIGN_OK);
    struct stat info {};
    ASSERT_EQ(::stat(file("input").c_str(), &info), 0);
    // Signing in place renames a new file over the input, so the old mode survives only because it
    // is copied. 0640 differs from the 0600 that mkstemp gives, so a forgotten copy would show.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Runs the verify command over good, foreign, damaged and missing signatures, checking both the
// exit status and the code printed. The key setting is changed only after the table, because the
// table's last case needs the machine root without it.
TEST_F(SignatureTest, VerifyChecksAFileAsTheServiceDoes)
{
    const std::string data = SomeData(700);
    WriteFile(file("signed"), sign(data, keyA_));
    std::string damaged = ReadFile(file("signed"));
    // Byte 10 lies in the signed data, so the entry is still found and still names the key. That
    // is why this case expects SIGN_E_NOTVERIFIED, while a file without an entry gives
    // SIGN_E_NOENTRY.
    damaged[10] = char(damaged[10] ^ 1);
    WriteFile(file("damaged"), damaged);
    WriteFile(file("plain"), data);
    WriteFile(file("a.record"), keyA_.record);
    WriteFile(file("a.text"), textForm(keyA_) + "\n");
    WriteFile(file("b.record"), keyB_.record);
    // This begins with the 0001 of the text form but has no key record behind it.
    WriteFile(file("bad.key"), "0001not-a-key");
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::string result;  // the start of the line printed
    };
    const Case cases[] = {
        {"the signer's key, raw record", "--public " + file("a.record") + " " + file("signed"), 0,
         "0 SIGN_OK: the first 700 bytes are signed"},
        {"the signer's key, text form", "--public " + file("a.text") + " " + file("signed"), 0, "0 SIGN_OK"},
        {"another key", "--public " + file("b.record") + " " + file("signed"), 1, "-1014 SIGN_E_NOENTRY"},
        {"a changed byte", "--public " + file("a.record") + " " + file("damaged"), 1, "-1001 SIGN_E_NOTVERIFIED"},
        {"no signature", "--public " + file("a.record") + " " + file("plain"), 1, "-1014 SIGN_E_NOENTRY"},
        {"a key that is none", "--public " + file("bad.key") + " " + file("signed"), 1, "-1002 SIGN_E_BADKEY"},
        // Without --public: the service's key of this machine root, here the
        // built-in one, which did not sign the file.
        {"the built-in key", file("signed"), 1, "-1014 SIGN_E_NOENTRY"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunSigner("verify " + c.arguments, &output), c.status) << c.name << "\n" << output;
        // rfind with position 0 matches only at the start of the output, so an expected result may
        // be just the beginning of the line.
        EXPECT_EQ(output.rfind(c.result, 0), 0u) << c.name << "\n" << output;
    }
    // The service's key setting names the operator's key: verify takes it.
    ASSERT_EQ(testsupport::RunCommand(testsupport::ProgramPath("platform") +
                                          " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ubrasvc\\Parameters'"
                                          " /v SignatureKey /t REG_SZ /d '" + textForm(keyA_) + "' /f"),
              0);
    std::string output;
    // The same command gave SIGN_E_NOENTRY in the table; only the setting has changed since.
    EXPECT_EQ(RunSigner("verify " + file("signed"), &output), 0) << output;
    EXPECT_EQ(output.rfind("0 SIGN_OK", 0), 0u) << output;
    // A missing file is a failure, not a wrong command line.
    EXPECT_EQ(RunSigner("verify " + file("missing"), &output), 1) << output;
}

// A raw record ends in a byte of the key's last number, which is now and
// then a line end: the record is read whole, never trimmed like a text key.
TEST_F(SignatureTest, VerifyTakesARawRecordWholeWhateverItsLastByte)
{
    KeyPair key;
    // The last byte of a record is the top byte of g*y, because numbers are stored least
    // significant byte first. Two of about 250 possible values are line ends, so a hit takes about
    // 125 keys on average and 4000 tries practically never run out.
    for (int tries = 0; tries < 4000; ++tries) {
        // The fixed part has 22 characters, so even a single digit reaches the minimum of 23. All
        // these keys share the 22 characters an entry carries, which does no harm here because
        // only the last one made is used.
        key = makeKey("operator-key-line-end-" + std::to_string(tries));
        if (key.record.back() == '\n' || key.record.back() == '\r') break;
    }
    // Without this check, running out of tries would let the test pass on a key that does not show
    // the case.
    ASSERT_TRUE(key.record.back() == '\n' || key.record.back() == '\r') << "no key ended in a line end";
    WriteFile(file("data"), sign(SomeData(300), key));
    WriteFile(file("line-end.record"), key.record);
    std::string output;
    EXPECT_EQ(RunSigner("verify --public " + file("line-end.record") + " " + file("data"), &output), 0) << output;
    EXPECT_EQ(output.rfind("0 SIGN_OK", 0), 0u) << output;
}

}  // namespace
}  // namespace signtest
