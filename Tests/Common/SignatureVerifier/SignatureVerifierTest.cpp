// SignVerifyBuffer on files made and signed by the real signer program.
#include "Common/Signature/SignatureVerifierSteps.h"
#include "SignatureFixture.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace signtest {
namespace {

using testsupport::ReadFile;

// The input is built by a function, so the signer or the copying runs when the case is reached and
// not while the table is set up.
struct Case {
    const char* name;
    std::function<std::string()> build;
    LONG expected;
    LONG signedLength;  // -1: not checked
};

void RunCases(const std::vector<Case>& cases, const std::vector<const void*>& keys, bool useBuiltin = false)
{
    for (const Case& c : cases) {
        const std::string data = c.build();
        // No case expects -7, so a verifier that leaves the length unwritten fails where a length
        // is checked.
        LONG signedLength = -7;
        EXPECT_EQ(Verify(data, keys, useBuiltin, false, &signedLength), c.expected) << c.name;
        if (c.signedLength >= 0) {
            EXPECT_EQ(signedLength, c.signedLength) << c.name;
        }
    }
}

std::string Repeat(const std::string& entry, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += entry;
    return out;
}

TEST_F(SignatureTest, TrailerAndEntryEdgeCases)
{
    const std::string data = SomeData(1000);
    const std::string signedA = sign(data, keyA_);
    const std::string entryA = lastEntry(signedA);
    const std::string secondA = lastEntry(sign(data, keyA_));  // another nonce, also valid over data
    const std::string entryB = lastEntry(sign(data, keyB_));
    const LONG dataLength = LONG(data.size());
    // Takes the string by value, so the signed original stays intact for the other cases.
    auto changed = [](std::string s, size_t at, char to) {
        s[at] = to;
        return s;
    };
    // The signature text starts 26 bytes into the 64-byte entry that follows the data. Offset 30,
    // used on single entries below, is thus its fifth character.
    const size_t textAt = data.size() + 26;

    // The two-entry cases fix the search order: it runs from the end, skips entries of other keys
    // and lets the nearest entry of the wanted key decide. A damaged nearer entry fails even with
    // a valid one behind it. With 25 entries, the last 20 start at 1000 + 5 * 64 = 1320, which is
    // the signed length. It is reported even when the key's entry lies before that point and
    // SIGN_E_NOENTRY comes back.
    RunCases(
        {
            {"valid", [&] { return signedA; }, SIGN_OK, dataLength},
            {"one changed byte in the signed part", [&] { return changed(signedA, 500, char(signedA[500] ^ 1)); },
             SIGN_E_NOTVERIFIED, dataLength},
            {"a changed byte in the signature text", [&] { return changed(signedA, textAt + 20, signedA[textAt + 20] == 'A' ? 'B' : 'A'); },
             SIGN_E_NOTVERIFIED, -1},
            {"no trailer", [&] { return data; }, SIGN_E_NOENTRY, -1},
            {"start marker missing", [&] { return changed(signedA, data.size(), 'X'); }, SIGN_E_NOENTRY, -1},
            {"end marker missing", [&] { return changed(signedA, signedA.size() - 1, 'X'); }, SIGN_E_NOENTRY, -1},
            {"one entry only", [&] { return entryA; }, SIGN_E_NOENTRY, -1},
            {"entries of another key only", [&] { return data + entryB; }, SIGN_E_NOENTRY, -1},
            {"a character outside the alphabet", [&] { return changed(signedA, textAt + 5, '!'); },
             SIGN_E_NOTVERIFIED, -1},
            {"two valid entries for the key", [&] { return data + entryA + secondA; }, SIGN_OK, dataLength},
            {"two entries for the key, the nearer damaged",
             [&] { return data + entryA + changed(secondA, 30, secondA[30] == 'A' ? 'B' : 'A'); }, SIGN_E_NOTVERIFIED, -1},
            {"two entries for the key, the farther damaged",
             [&] { return data + changed(entryA, 30, entryA[30] == 'A' ? 'B' : 'A') + secondA; }, SIGN_OK, dataLength},
            {"the key's entry behind another key's", [&] { return data + entryA + entryB; }, SIGN_OK, dataLength},
            // 25 entries: the last 20 are the trailer, the first five are signed data.
            {"25 entries, the key's entry among the last 20",
             [&] { return sign(data + Repeat(entryB, 24), keyA_, true); }, SIGN_OK, dataLength + 5 * 64},
            {"25 entries, the key's entry among the first five", [&] { return data + entryA + Repeat(entryB, 24); },
             SIGN_E_NOENTRY, dataLength + 5 * 64},
        },
        {keyA_.record.data()});
}

TEST_F(SignatureTest, SignedPartsAcrossTheDigestChunks)
{
    // The sizes surround the 64-byte SHA-1 block and the 0x7000-byte digest chunk. 0xE000 is
    // exactly two chunks, and 0x15000 + 17 is three chunks with 17 bytes left over.
    const size_t sizes[] = {1, 63, 64, 65, 0x6FFF, 0x7000, 0x7001, 0xE000, 0x15000 + 17};
    for (const size_t size : sizes) {
        const std::string data = SomeData(size, unsigned(size));
        const std::string signedData = sign(data, keyA_);
        LONG signedLength = -1;
        EXPECT_EQ(Verify(signedData, {keyA_.record.data()}, false, false, &signedLength), SIGN_OK) << size;
        EXPECT_EQ(signedLength, LONG(size));
        // A change in the last chunk must be seen as well as one in the first.
        std::string damaged = signedData;
        // The last signed byte is 'x' (0x78) from SomeData and becomes 0x38. The trailer after it
        // is untouched, so the entry is still found and the result is a failed check, not a
        // missing entry.
        damaged[size - 1] ^= 0x40;
        EXPECT_EQ(Verify(damaged, {keyA_.record.data()}), SIGN_E_NOTVERIFIED) << size;
    }
}

// builtin-signed.bin was signed once with the built-in key's private part, when
// the key was made; nothing else can sign for that key.
TEST_F(SignatureTest, BuiltinKeyVerifiesTheFileSignedWithIt)
{
    const std::string fixture = ReadFile(testsupport::SourceDir() + "/Tests/Common/SignatureVerifier/builtin-signed.bin");
    // Stops the test on an absent or short fixture, since size() - 64 below would wrap around.
    ASSERT_GT(fixture.size(), 64u);
    LONG signedLength = 0;
    EXPECT_EQ(Verify(fixture, {}, true, false, &signedLength), SIGN_OK);
    EXPECT_EQ(signedLength, LONG(fixture.size() - 64));
    std::string damaged = fixture;
    damaged[3] ^= 1;
    EXPECT_EQ(Verify(damaged, {}, true), SIGN_E_NOTVERIFIED);
    // A file signed by an operator's key names no entry of the built-in key.
    EXPECT_EQ(Verify(sign(SomeData(300), keyA_), {}, true), SIGN_E_NOENTRY);
    // Built-in first, then the listed keys.
    EXPECT_EQ(Verify(sign(SomeData(300), keyA_), {keyA_.record.data()}, true), SIGN_OK);
}

TEST_F(SignatureTest, TextFormOfTheBuiltinKeyIsTheSameKey)
{
    KeyPair builtin;
    // The record is binary and may hold zero bytes, so its size is given explicitly.
    builtin.record.assign(reinterpret_cast<const char*>(SignBuiltinKey()), SignBuiltinKeySize());
    const std::string text = textForm(builtin);
    ASSERT_EQ(text.substr(0, 4), "0001");

    SignKeyT fromRaw, fromText;
    ASSERT_EQ(SignLoadKey(SignBuiltinKey(), &fromRaw), SIGN_OK);
    ASSERT_EQ(SignLoadKey(text.c_str(), &fromText), SIGN_OK);
    // Compares the structures whole, although both start uninitialised. Loading must therefore
    // also leave the bytes behind the identifier and numbers the same for both forms.
    EXPECT_EQ(std::memcmp(&fromRaw, &fromText, sizeof fromRaw), 0);
    EXPECT_STREQ(fromRaw.identifier, "UbraUpdateSigningKey#001");

    const std::string fixture = ReadFile(testsupport::SourceDir() + "/Tests/Common/SignatureVerifier/builtin-signed.bin");
    EXPECT_EQ(Verify(fixture, {text.c_str()}), SIGN_OK);
}

// A key record with its checksum made right again after a change.
std::string Reseal(std::string record)
{
    // The checksum is a plain sum of the bytes from offset 4 on, stored low byte first in the four
    // bytes before them. A sum of 0x1234 is written as 34 12 00 00. Without this step an edited
    // record would fail on its checksum and never reach the check under test.
    const DWORD sum = SignByteSum(reinterpret_cast<const BYTE*>(record.data()) + 4, record.size() - 4);
    for (int i = 0; i < 4; ++i) record[i] = char(sum >> (8 * i));
    return record;
}

// Stores the word low byte first: 397 is 0x018D and becomes 8D 01. The checksum is left stale, so
// callers pass the result to Reseal.
std::string WithWord(std::string record, size_t at, WORD value)
{
    record[at] = char(value);
    record[at + 1] = char(value >> 8);
    return record;
}

TEST_F(SignatureTest, KeyForms)
{
    const std::string signedA = sign(SomeData(400), keyA_);
    const std::string& raw = keyA_.record;
    const std::string text = textForm(keyA_);
    struct KeyCase {
        const char* name;
        std::string key;
        LONG expected;
    };
    std::string version2 = raw, version0 = raw;
    // The offsets used in this test follow the record's layout: checksum at 0, size at 4, version
    // at 6 and identifier length at 10.
    version2[6] = 2;
    version0[6] = 0;
    std::string badSum = raw;
    badSum[0] ^= 1;
    // One byte is enough here, because an identifier length of 129 is already refused and the
    // accepted ones fit below 128.
    const WORD idLength = WORD(raw[10]);
    // Most damaged records are resealed so that the named field is what gets them refused. The
    // record claiming 397 bytes is also padded to 397, so that its size agrees with its contents.
    // In the long text case, 530 characters need 530 / 4 * 3 + 530 % 4 = 398 bytes, above the
    // limit of 396. Cutting 8 characters from a text form takes away 6 decoded bytes.
    const std::vector<KeyCase> cases = {
        {"raw record", raw, SIGN_OK},
        {"text form", text, SIGN_OK},
        {"text form marked 0002", "0002" + text.substr(4), SIGN_OK},
        {"version 0", Reseal(version0), SIGN_OK},
        {"version 2", Reseal(version2), SIGN_E_KEYVERSION},
        {"checksum wrong", badSum, SIGN_E_BADKEY},
        {"size below 35", Reseal(WithWord(raw, 4, 34)), SIGN_E_BADKEY},
        {"size above 396", Reseal(WithWord(raw, 4, 397) + std::string(397 - raw.size(), '\0')), SIGN_E_BADKEY},
        // The size fits the range but not the identifier and three parts: the
        // check must not read the parts beyond the record.
        {"size without room for the parts", Reseal(WithWord(raw, 4, WORD(raw.size() - 1)).substr(0, raw.size() - 1)),
         SIGN_E_BADKEY},
        {"identifier length 22", Reseal(WithWord(raw, 10, 22)), SIGN_E_BADKEY},
        {"identifier length 129", Reseal(WithWord(raw, 10, 129)), SIGN_E_BADKEY},
        {"identifier length beyond the record", Reseal(WithWord(raw, 10, WORD(idLength + 1))), SIGN_E_BADKEY},
        {"text form decoding to more than 396 bytes", "0001" + std::string(530, 'A'), SIGN_E_BADKEY},
        {"text form shorter than its record", text.substr(0, text.size() - 8), SIGN_E_BADKEY},
    };
    for (const KeyCase& c : cases) {
        // Keys are passed as the caller holds them: an exact heap copy (text
        // with its zero byte), so a read past the end shows.
        std::vector<char> key(c.key.begin(), c.key.end());
        key.push_back('\0');
        EXPECT_EQ(Verify(signedA, {key.data()}), c.expected) << c.name;
    }
}

TEST_F(SignatureTest, BadArguments)
{
    const std::string signedA = sign(SomeData(100), keyA_);
    const void* key = keyA_.record.data();
    // The two arrays differ just in order, which decides the result: a null key is an error when
    // its turn comes, not when the list is passed in.
    const void* withNull[2] = {key, nullptr};
    const void* nullFirst[2] = {nullptr, key};
    LONG length = 0;
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), 0, &length, TRUE, nullptr, 0, FALSE), SIGN_E_BADARGS);
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), -5, &length, TRUE, nullptr, 0, FALSE), SIGN_E_BADARGS);
    EXPECT_EQ(SignVerifyBuffer(nullptr, 100, &length, TRUE, nullptr, 0, FALSE), SIGN_E_BADARGS);
    // Without the built-in key and without a list there is no key to check against, which counts
    // as a bad argument and not as a missing entry. The next two calls give a negative count and a
    // count with no list.
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), &length, FALSE, nullptr, 0, FALSE), SIGN_E_BADARGS);
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), &length, FALSE, &key, -1, FALSE), SIGN_E_BADARGS);
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), &length, FALSE, nullptr, 1, FALSE), SIGN_E_BADARGS);
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), &length, FALSE, nullFirst, 2, FALSE), SIGN_E_BADARGS);
    // Keys are taken in turn: a valid first key ends the search before the null one.
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), &length, FALSE, withNull, 2, FALSE), SIGN_OK);
    EXPECT_EQ(SignVerifyBuffer(signedA.data(), LONG(signedA.size()), nullptr, FALSE, &key, 1, FALSE), SIGN_OK);
}

TEST_F(SignatureTest, RequireAllKeys)
{
    const std::string data = SomeData(700);
    // Countersigning adds a second entry to the trailer and leaves the signed part alone, so both
    // entries cover the same 700 bytes.
    const std::string both = sign(sign(data, keyA_), keyB_, true);
    std::string bDamaged = both;
    // The tenth byte from the end is at offset 54 of the last entry, inside keyB_'s signature
    // text. The entry of keyA_ stays valid because it does not cover the other entry.
    bDamaged[bDamaged.size() - 10] = bDamaged[bDamaged.size() - 10] == 'A' ? 'B' : 'A';
    const KeyPair keyC = makeKey("operator-key-charlie-0003");
    const void* a = keyA_.record.data();
    const void* b = keyB_.record.data();
    const void* c = keyC.record.data();

    LONG signedLength = 0;
    EXPECT_EQ(Verify(both, {a, b}, false, true, &signedLength), SIGN_OK);
    EXPECT_EQ(signedLength, LONG(data.size()));
    // When all keys are required, one key without an entry fails the call although the other key
    // verifies.
    EXPECT_EQ(Verify(both, {a, c}, false, true), SIGN_E_NOENTRY);
    EXPECT_EQ(Verify(bDamaged, {a, b}, false, true), SIGN_E_NOTVERIFIED);
    EXPECT_EQ(Verify(both, {a, b}, true, true), SIGN_E_NOENTRY);  // the built-in key has no entry
    // Without require-all any one valid entry suffices.
    EXPECT_EQ(Verify(bDamaged, {b, a}), SIGN_OK);
    EXPECT_EQ(Verify(bDamaged, {b}), SIGN_E_NOTVERIFIED);
    // keyC has no entry and keyB_'s is damaged. The failed check is what gets reported, not the
    // missing entry of the key tried before it.
    EXPECT_EQ(Verify(bDamaged, {c, b}), SIGN_E_NOTVERIFIED);
    EXPECT_EQ(Verify(both, {c}), SIGN_E_NOENTRY);
}

// The allocator hooks receive no context argument, so the counters live outside the test.
std::atomic<int> Allocations{0};
std::atomic<int> Releases{0};
void* CountingAllocate(size_t size)
{
    ++Allocations;
    return std::malloc(size);
}
void CountingRelease(void* block)
{
    ++Releases;
    std::free(block);
}
// Stands for memory running out; the verifier has to turn the null into SIGN_E_NOMEMORY.
void* FailingAllocate(size_t) { return nullptr; }

TEST_F(SignatureTest, ContextGoesThroughTheAllocatorAndIsAlwaysReleased)
{
    const std::string signedA = sign(SomeData(100), keyA_);
    std::string badKey = keyA_.record;
    badKey[0] ^= 1;

    SignSetAllocator(FailingAllocate, CountingRelease);
    EXPECT_EQ(Verify(signedA, {keyA_.record.data()}), SIGN_E_NOMEMORY);

    // Cleared after the failing run, so that the totals cover the four calls below and nothing
    // earlier.
    Allocations = 0;
    Releases = 0;
    SignSetAllocator(CountingAllocate, CountingRelease);
    EXPECT_EQ(Verify(signedA, {keyA_.record.data()}), SIGN_OK);
    EXPECT_EQ(Verify(signedA, {badKey.data()}), SIGN_E_BADKEY);
    EXPECT_EQ(Verify(signedA, {keyB_.record.data()}), SIGN_E_NOENTRY);
    EXPECT_EQ(Verify(SomeData(100), {keyA_.record.data()}), SIGN_E_NOENTRY);  // before any context
    // Null hooks bring back the default allocator. The setting is global, so it is undone before
    // the counts are checked and would otherwise carry over into later tests.
    SignSetAllocator(nullptr, nullptr);
    // Three of the four calls get as far as a context: the valid one, the bad key and the key
    // without an entry. Equal totals show that the two error paths release theirs too.
    EXPECT_EQ(Allocations.load(), 3);
    EXPECT_EQ(Releases.load(), 3);
    EXPECT_EQ(Verify(signedA, {keyA_.record.data()}), SIGN_OK);
}

TEST_F(SignatureTest, ThreadsVerifyAtTheSameTime)
{
    const std::string signedA = sign(SomeData(5000), keyA_);
    const std::string signedB = sign(SomeData(3000, 9), keyB_);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it. Everything else is
        // captured by reference and outlives the threads, which are joined before the test ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Even and odd threads start with different keys and then alternate, so both files
                // are likely to be checked at the same moment. State shared between calls would
                // mix up the keys and show as a wrong result.
                const bool a = (t + i) % 2 == 0;
                if (Verify(a ? signedA : signedB, {a ? keyA_.record.data() : keyB_.record.data()}) != SIGN_OK) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SignDecodeText, PacksSixBitsLeastSignificantFirst)
{
    BYTE out[8] = {};
    // '.' is 0, '/' is 1, 'z' is 63: "z/" = 63 | 1 << 6 -> 0x7F, then 0.
    EXPECT_EQ(SignDecodeText("z/..", 4, out, sizeof out), 3u);
    EXPECT_EQ(out[0], 0x7F);
    EXPECT_EQ(out[1], 0x00);
    // Below length / 4 * 3 + length % 4 nothing is decoded.
    std::memset(out, 0xEE, sizeof out);
    // Five characters ask for 5 / 4 * 3 + 5 % 4 = 4 bytes and the buffer has 3. The call answers 0
    // and leaves the 0xEE filling as it was.
    EXPECT_EQ(SignDecodeText("zzzzz", 5, out, 3), 0u);
    EXPECT_EQ(out[0], 0xEE);
    // A character outside the alphabet ends the text.
    EXPECT_EQ(SignDecodeText("zzzz!zzzz", 9, out, sizeof out), 3u);
    EXPECT_EQ(SignAlphabetValue('='), SignNotInAlphabet);
    EXPECT_EQ(SignAlphabetValue('\0'), SignNotInAlphabet);
}

}  // namespace
}  // namespace signtest

// A text key shorter than its header ends in its zero byte: the header check
// reads nothing past it (each key lies in a buffer of exactly its size, so
// the sanitizers see a read beyond it).
TEST(SignCheckKeyHeader, ReadsNoFurtherThanAShortKey)
{
    // Just "0001" and "0002" mark a text form. "0003" and "0011" each differ from a valid header
    // in one digit, and the shorter strings are beginnings of one.
    const struct {
        const char* text;
        bool textForm;
    } cases[] = {{"", false}, {"0", false}, {"00", false}, {"000", false}, {"0001", true},
                 {"0002", true}, {"0003", false}, {"0011", false}};
    for (const auto& c : cases) {
        // The copy includes the zero byte and nothing more, so "" gives a buffer of one byte and
        // the check has to stop at that byte.
        std::vector<char> key(c.text, c.text + std::strlen(c.text) + 1);
        EXPECT_EQ(SignCheckKeyHeader(key.data()), c.textForm) << '"' << c.text << '"';
    }
}
