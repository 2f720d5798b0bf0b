/*
 * Computes SHA-1 over data fed in pieces: whole blocks are compressed straight from the input, and
 * a remainder waits in the context for the next piece or the padding. The calls go initialise,
 * update as often as needed, finish, then read the result. The byte count alone tells how full the
 * waiting block is.
 */
#include "Common/Signature/Sha1.h"

#include <cstring>

namespace {

inline DWORD Rotl(DWORD value, int bits) { return (value << bits) | (value >> (32 - bits)); }

inline DWORD LoadBigEndian(const BYTE* bytes)
{
    return (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | DWORD(bytes[3]);
}

}  // namespace

void SignSha1Init(SignSha1T* sha)
{
    sha->state[0] = 0x67452301u;
    sha->state[1] = 0xEFCDAB89u;
    sha->state[2] = 0x98BADCFEu;
    sha->state[3] = 0x10325476u;
    sha->state[4] = 0xC3D2E1F0u;
    sha->count = 0;
    std::memset(sha->block, 0, sizeof sha->block);
}

void SignSha1Transform(DWORD state[5], const BYTE block[64])
{
    DWORD w[80];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(block + 4 * t);
    // Each later schedule word mixes four earlier ones, so the first 16 have to be loaded before.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    DWORD a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
        DWORD f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const DWORD next = Rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void SignSha1Update(SignSha1T* sha, const void* data, DWORD length)
{
    const BYTE* bytes = static_cast<const BYTE*>(data);
    DWORD used = sha->count % 64;
    sha->count += length;
    if (used != 0) {
        // Tops up the waiting block first: with 60 bytes waiting and 10 new ones, 4 complete it
        // and 6 are left for the next.
        const DWORD take = length < 64 - used ? length : 64 - used;
        std::memcpy(sha->block + used, bytes, take);
        bytes += take;
        length -= take;
        used += take;
        if (used < 64) return;
        SignSha1Transform(sha->state, sha->block);
    }
    for (; length >= 64; bytes += 64, length -= 64) SignSha1Transform(sha->state, bytes);
    std::memcpy(sha->block, bytes, length);
}

void SignSha1Final(SignSha1T* sha)
{
    // The length field is the bit count of a 32-bit byte count, so the
    // padding is the standard one for anything below 4 GiB.
    const uint64_t bits = uint64_t(sha->count) * 8;
    DWORD used = sha->count % 64;
    sha->block[used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message plus its marker fills 56 and fits one
    // block; with 56 bytes the marker makes 57, so a second block follows.
    if (used > 56) {
        std::memset(sha->block + used, 0, 64 - used);
        SignSha1Transform(sha->state, sha->block);
        used = 0;
    }
    std::memset(sha->block + used, 0, 56 - used);
    // The bit count goes in most significant byte first, unlike the byte order of SignSha1Result.
    for (int i = 0; i < 8; ++i) sha->block[56 + i] = BYTE(bits >> (56 - 8 * i));
    SignSha1Transform(sha->state, sha->block);
    std::memset(sha->block, 0, sizeof sha->block);
}

void SignSha1Result(const SignSha1T* sha, BYTE out[20])
{
    for (int i = 0; i < 5; ++i) {
        // 0x67452301 comes out as 01 23 45 67, the reverse of the usual SHA-1 byte order within
        // each word.
        for (int j = 0; j < 4; ++j) out[4 * i + j] = BYTE(sha->state[i] >> (8 * j));
    }
}
