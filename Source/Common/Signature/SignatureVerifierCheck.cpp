#include "Common/Signature/BigNumMontgomery.h"
#include "Common/Signature/SignatureVerifierSteps.h"

#include <cstring>

// Mixed into every check, so that a signature of this system means nothing to
// another that uses the same group.
const BYTE SignCheckText[20] = {'u', 'b', 'r', 'a', '-', 'f', 'i', 'l', 'e', '-',
                                's', 'i', 'g', 'n', 'a', 't', 'u', 'r', 'e', '1'};

// p, a 512-bit prime with a 144-bit prime factor q of p - 1 (least significant
// byte first); the key's g generates the subgroup of order q.
const BYTE SignModulus[SignPartLength] = {
    0x87, 0x29, 0xFE, 0x40, 0xDF, 0x35, 0x56, 0xD7, 0x67, 0x87, 0xDB, 0xF8,
    0x8D, 0x48, 0x81, 0xCC, 0x68, 0x0F, 0xB2, 0xC1, 0xBA, 0xB7, 0xD9, 0xF3,
    0x3A, 0xD8, 0x3F, 0xBB, 0x22, 0xE6, 0xE1, 0x51, 0x8C, 0xFF, 0xF5, 0xB9,
    0x87, 0xAE, 0x10, 0x1E, 0x60, 0xB7, 0x4C, 0x67, 0x1A, 0xBB, 0xCA, 0xD4,
    0x35, 0xA7, 0x00, 0xD9, 0x44, 0xD9, 0x7F, 0x71, 0x0D, 0x7D, 0xDD, 0xC7,
    0xC5, 0x35, 0x30, 0xFA,
};

void SignPublicOp(const BYTE s[SignResponseLength], const BYTE e[SignCheckLength], const SignKeyT& key,
                  BYTE r[SignPartLength])
{
    const BigNumMontgomery field(BigNum::fromBytes(SignModulus, SignPartLength));
    const BigNum g = BigNum::fromBytes(key.parts[0], SignPartLength);
    const BigNum y = BigNum::fromBytes(key.parts[1], SignPartLength);
    const BigNum gy = BigNum::fromBytes(key.parts[2], SignPartLength);
    field.simultaneousPower(g, y, gy, s, SignResponseLength, e, SignCheckLength).toBytes(r);
}

LONG SignCheckEntry(const SignSha1T& digest, const SignKeyT& key, const BYTE decoded[SignDecodedLength])
{
    const BYTE* s = decoded;
    const BYTE* e = decoded + SignResponseLength;
    BYTE r[SignPartLength];
    SignPublicOp(s, e, key, r);

    // Continue from the digest of the signed part, counting bytes from 0.
    SignSha1T check;
    SignSha1Init(&check);
    std::memcpy(check.state, digest.state, sizeof check.state);
    BYTE identifier[SignMaxIdLength] = {};
    std::memcpy(identifier, key.identifier, SignMaxIdLength);
    SignSha1Update(&check, SignCheckText, sizeof SignCheckText);
    SignSha1Update(&check, identifier, sizeof identifier);
    SignSha1Update(&check, r, sizeof r);
    SignSha1Final(&check);

    BYTE result[20];
    SignSha1Result(&check, result);
    return std::memcmp(result, e, SignCheckLength) == 0 ? SIGN_OK : SIGN_E_ENTRYFAILS;
}
