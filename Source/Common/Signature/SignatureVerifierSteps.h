// The steps of SignVerifyBuffer, for the verifier's own files and its tests.
#pragma once

#include "Common/Signature/SignatureVerifier.h"
#include "Common/Signature/Sha1.h"

#include <cstddef>

constexpr LONG SIGN_E_ENTRYFAILS = -100;  // internal: this entry does not verify

constexpr int SignEntrySize = 64;
constexpr int SignMaxEntries = 20;
constexpr int SignKeyIdLength = 22;     // what an entry names of a key's identifier
constexpr int SignTextLength = 36;      // characters of an entry's signature text
constexpr int SignDecodedLength = 27;   // bytes they decode to: s then e
constexpr int SignResponseLength = 18;  // s, 144 bits
constexpr int SignCheckLength = 9;      // e, 72 bits
constexpr int SignPartLength = 64;      // one public part, a 512-bit number
constexpr int SignPartCount = 3;        // public parts the check uses
constexpr int SignMaxRecordSize = 396;
constexpr int SignMinRecordSize = 35;
constexpr int SignMinIdLength = 23;
constexpr int SignMaxIdLength = 128;
constexpr int SignRecordHeaderSize = 12;  // checksum, size, version, identifier length

struct SignatureEntryT {
    BYTE startMarker[4];  // 0x0D 0x0A 0x3B 0x20
    BYTE keyId[SignKeyIdLength];
    char text[SignTextLength];
    BYTE endMarker[2];  // 0xAD 0xAD
};
static_assert(sizeof(SignatureEntryT) == SignEntrySize);
static_assert(offsetof(SignatureEntryT, keyId) == 4);
static_assert(offsetof(SignatureEntryT, text) == 26);
static_assert(offsetof(SignatureEntryT, endMarker) == 62);

// The entries at the end of the data, nearest the end first.
struct SignTrailerT {
    const SignatureEntryT* entries[SignMaxEntries];
    int count;
    LONG signedLength;
};

// A loaded key: its identifier (zero-terminated) and the three public parts
// the check uses, each least significant byte first.
struct SignKeyT {
    char identifier[SignMaxIdLength + 1];
    BYTE parts[SignPartCount][SignPartLength];
};

struct SignContextT {
    SignSha1T digest;  // finished digest of the signed part
    SignKeyT key;      // the key being tried
};

// Takes up to 20 entries from the end; each needs at least one byte before it.
void SignParseTrailer(const BYTE* data, LONG size, SignTrailerT* trailer);
// SHA-1 of the signed part, fed in chunks of at most 0x7000 bytes, finished.
void SignDigestBuffer(const BYTE* data, LONG length, SignSha1T* digest);
constexpr LONG SignDigestChunk = 0x7000;

// True when the key starts "0001" or "0002" (text form).
bool SignCheckKeyHeader(const void* key);
DWORD SignByteSum(const BYTE* bytes, size_t length);
LONG SignLoadKey(const void* key, SignKeyT* loaded);

// Decodes characters of the signature alphabet, 6 bits each, packed least
// significant bit first; a character outside the alphabet ends the text.
// Nothing is decoded when capacity is below length / 4 * 3 + length % 4.
// Answers the number of bytes written.
DWORD SignDecodeText(const char* text, DWORD length, BYTE* output, DWORD capacity);
// The 6-bit value of a character, or SignNotInAlphabet.
constexpr BYTE SignNotInAlphabet = 0xFF;
BYTE SignAlphabetValue(char character);

// r = g^s * y^e mod p, from the key's parts g, y and g*y.
void SignPublicOp(const BYTE s[SignResponseLength], const BYTE e[SignCheckLength], const SignKeyT& key,
                  BYTE r[SignPartLength]);
// 0 when the entry's s and e verify against the digest of the signed part;
// SIGN_E_ENTRYFAILS otherwise.
LONG SignCheckEntry(const SignSha1T& digest, const SignKeyT& key, const BYTE decoded[SignDecodedLength]);

// The fixed data that signer and verifier share.
extern const char SignAlphabet[65];
extern const BYTE SignCheckText[20];
extern const BYTE SignModulus[SignPartLength];
