// The verifier's SHA-1 against the published test vectors and against
// OpenSSL, including a digest continued from another digest's state.
#include "Common/Signature/Sha1.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Printing each word as a number puts its high byte first, which is the byte order of a standard
// SHA-1 digest. The strings can therefore be compared with DigestHex and the published vectors.
// The buffer holds eight digits and the zero byte.
std::string StateHex(const SignSha1T& sha)
{
    std::string hex;
    char word[9];
    for (const DWORD value : sha.state) {
        std::snprintf(word, sizeof word, "%08X", unsigned(value));
        hex += word;
    }
    return hex;
}

std::string DigestHex(const unsigned char* digest)
{
    std::string hex;
    char byte[3];
    for (int i = 0; i < SHA_DIGEST_LENGTH; ++i) {
        std::snprintf(byte, sizeof byte, "%02X", digest[i]);
        hex += byte;
    }
    return hex;
}

// Final leaves the digest in sha.state, which is why the hex is read from there and not from a
// separate output.
std::string Sha1Of(const std::string& data)
{
    SignSha1T sha;
    SignSha1Init(&sha);
    SignSha1Update(&sha, data.data(), DWORD(data.size()));
    SignSha1Final(&sha);
    return StateHex(sha);
}

TEST(Sha1, PublishedVectors)
{
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const Vector& vector : vectors) {
        EXPECT_EQ(Sha1Of(vector.message), vector.digest) << "message of " << vector.message.size() << " bytes";
    }
}

TEST(Sha1, ResultIsStateWordsLeastSignificantByteFirst)
{
    SignSha1T sha;
    SignSha1Init(&sha);
    SignSha1Update(&sha, "abc", 3);
    SignSha1Final(&sha);
    // The digest of "abc" starts with the word A9993E36 and ends with 9CD0D89D. Stored low byte
    // first, the first word gives 36 3E 99 A9 and the last 9D D8 D0 9C, hence 0x36 at 0, 0xA9 at 3
    // and 0x9C at 19.
    BYTE result[20];
    SignSha1Result(&sha, result);
    EXPECT_EQ(result[0], 0x36);
    EXPECT_EQ(result[3], 0xA9);
    EXPECT_EQ(result[19], 0x9C);
}

// Every length around the block and padding boundaries, fed in uneven pieces.
TEST(Sha1, MatchesOpenSslForAnyLengthAndSplit)
{
    std::mt19937 random(7);
    std::vector<unsigned char> data(3000);
    for (auto& byte : data) byte = static_cast<unsigned char>(random());
    // Lengths 0 to 200 are all tried, which crosses several 64-byte blocks and the padding limit
    // at 56 bytes. After that the step is 97: 297, 394 and so on up to 2916.
    for (size_t length = 0; length < data.size(); length += (length < 200 ? 1 : 97)) {
        unsigned char expected[SHA_DIGEST_LENGTH];
        SHA1(data.data(), length, expected);

        SignSha1T sha;
        SignSha1Init(&sha);
        for (size_t done = 0; done < length;) {
            // A piece has 0 to 129 bytes, so updates may be empty, stay within a block or span
            // more than one. An empty piece makes no progress and the loop simply draws again.
            const size_t piece = std::min<size_t>(length - done, random() % 130);
            SignSha1Update(&sha, data.data() + done, DWORD(piece));
            done += piece;
        }
        SignSha1Final(&sha);
        ASSERT_EQ(StateHex(sha), DigestHex(expected)) << "length " << length;
    }
}

// The check continues from the finished digest of the signed part with the
// byte count back at 0.
TEST(Sha1, ContinuesFromAGivenStateAsOpenSslDoes)
{
    std::mt19937 random(11);
    std::vector<unsigned char> first(777), second(212);
    for (auto& byte : first) byte = static_cast<unsigned char>(random());
    for (auto& byte : second) byte = static_cast<unsigned char>(random());

    SignSha1T ours;
    SignSha1Init(&ours);
    SignSha1Update(&ours, first.data(), DWORD(first.size()));
    SignSha1Final(&ours);
    SignSha1T continued;
    SignSha1Init(&continued);
    // Just the five state words are carried over. The count stays as Init left it, so the padding
    // encodes the 212 bytes of the second part and not 777 + 212.
    for (int i = 0; i < 5; ++i) continued.state[i] = ours.state[i];
    SignSha1Update(&continued, second.data(), DWORD(second.size()));
    SignSha1Final(&continued);

    SHA_CTX theirs;
    SHA1_Init(&theirs);
    // Setting h0 to h4 after SHA1_Init keeps OpenSSL's own length counters at zero, matching the
    // state built above.
    theirs.h0 = ours.state[0];
    theirs.h1 = ours.state[1];
    theirs.h2 = ours.state[2];
    theirs.h3 = ours.state[3];
    theirs.h4 = ours.state[4];
    SHA1_Update(&theirs, second.data(), second.size());
    unsigned char expected[SHA_DIGEST_LENGTH];
    SHA1_Final(expected, &theirs);
    EXPECT_EQ(StateHex(continued), DigestHex(expected));
}

}  // namespace
