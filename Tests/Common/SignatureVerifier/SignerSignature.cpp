/*
 * Builds 64-byte signature entries and finds those already at the end of a file. MakeEntry hashes
 * the signed part, draws a nonce, derives the check value e from the digest, the identifier and R,
 * and solves for s; the entry carries s and e as text between two markers. The trailer functions
 * look at markers and position alone, so they tell where entries lie and not whether they verify.
 */
#include "SignerSignature.h"

#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

namespace {

const uint8_t StartMarker[4] = {0x0D, 0x0A, 0x3B, 0x20};
const uint8_t EndMarker[2] = {0xAD, 0xAD};
const char CheckText[] = "ubra-file-signature1";  // 20 bytes, no terminator used

// e: SHA-1 continued from the digest of the signed part over the check text,
// the identifier padded to 128 bytes and R; its state words least significant
// byte first, first 9 bytes.
Bytes CheckValue(const uint8_t digest[SHA_DIGEST_LENGTH], const std::string& identifier, const Bytes& r)
{
    SHA_CTX sha;
    SHA1_Init(&sha);
    // Loading the digest as the chaining state continues the hash, but the byte count stays at
    // zero from SHA1_Init. The final padding therefore counts just the 20 + 128 + 64 = 212 bytes
    // added below.
    SHA_LONG* words[5] = {&sha.h0, &sha.h1, &sha.h2, &sha.h3, &sha.h4};
    for (int i = 0; i < 5; ++i) {
        *words[i] = (static_cast<SHA_LONG>(digest[4 * i]) << 24) | (static_cast<SHA_LONG>(digest[4 * i + 1]) << 16) |
                    (static_cast<SHA_LONG>(digest[4 * i + 2]) << 8) | static_cast<SHA_LONG>(digest[4 * i + 3]);
    }
    // The copy relies on SignerKey admitting no identifier longer than 128 characters; the rest
    // stays zero.
    uint8_t padded[128] = {};
    std::memcpy(padded, identifier.data(), identifier.size());
    SHA1_Update(&sha, CheckText, 20);
    SHA1_Update(&sha, padded, sizeof padded);
    SHA1_Update(&sha, r.data(), r.size());
    uint8_t result[SHA_DIGEST_LENGTH];
    SHA1_Final(result, &sha);

    Bytes e;
    // SHA1_Final writes each word most significant byte first, so the index reverses every group
    // of four: 3, 2, 1, 0, 7, 6, 5, 4, 11.
    for (int i = 0; i < 9; ++i) e.push_back(result[4 * (i / 4) + 3 - i % 4]);
    return e;
}

}  // namespace

bool LooksLikeEntry(const Bytes& data, size_t offset)
{
    return offset + EntrySize <= data.size() && std::memcmp(data.data() + offset, StartMarker, 4) == 0 &&
           std::memcmp(data.data() + offset + EntrySize - 2, EndMarker, 2) == 0;
}

size_t TrailerEntries(const Bytes& data, size_t limit)
{
    size_t count = 0;
    // The extra byte keeps some signed data ahead of the entries: 128 bytes made of two entries
    // count as one, the first being taken as data.
    while (count < limit && data.size() >= (count + 1) * EntrySize + 1 &&
           LooksLikeEntry(data, data.size() - (count + 1) * EntrySize)) {
        ++count;
    }
    return count;
}

Bytes MakeEntry(const SignerKey& key, const uint8_t* signedPart, size_t length)
{
    const SignerGroup& group = SignerGroup::instance();
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(signedPart, length, digest);

    Number k, r, e, s;
    // A nonce must never serve twice: two signatures with the same k and different e would give
    // away x, since s1 - s2 = x * (e2 - e1) mod q.
    RandomBelow(k.get(), group.q.get());
    mpz_powm(r.get(), group.g.get(), k.get(), group.p.get());
    const Bytes eBytes = CheckValue(digest, key.identifier(), ExportLittleEndian(r.get(), 64));
    ImportLittleEndian(e.get(), eBytes.data(), eBytes.size());
    // s = k - x*e mod q, so that g^s * y^e = g^k = R.
    mpz_mul(s.get(), key.x(), e.get());
    mpz_sub(s.get(), k.get(), s.get());
    // The difference is usually negative, and mpz_mod brings it into [0, q-1]; the export below
    // would drop a sign. With q = 11, k = 3, x = 4 and e = 5, -17 becomes 5.
    mpz_mod(s.get(), s.get(), group.q.get());
    mpz_set_ui(k.get(), 0);

    // Check the equation before handing the entry out.
    Number left, right;
    mpz_powm(left.get(), group.g.get(), s.get(), group.p.get());
    mpz_powm(right.get(), key.y(), e.get(), group.p.get());
    mpz_mul(left.get(), left.get(), right.get());
    mpz_mod(left.get(), left.get(), group.p.get());
    if (mpz_cmp(left.get(), r.get()) != 0) throw std::runtime_error("the signature does not check: key damaged");

    // s takes 18 bytes, the width of q, and e takes 9. These 27 bytes are 216 bits, exactly 36
    // characters, so the entry is 4 + 22 + 36 + 2 = 64 bytes.
    Bytes decoded = ExportLittleEndian(s.get(), 18);
    decoded.insert(decoded.end(), eBytes.begin(), eBytes.end());
    const std::string text = EncodeText(decoded);

    Bytes entry(StartMarker, StartMarker + 4);
    entry.insert(entry.end(), key.identifier().begin(), key.identifier().begin() + 22);
    entry.insert(entry.end(), text.begin(), text.end());
    entry.insert(entry.end(), EndMarker, EndMarker + 2);
    if (entry.size() != EntrySize) throw std::runtime_error("internal error: entry of wrong size");
    return entry;
}
