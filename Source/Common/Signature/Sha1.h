// SHA-1 as the signature check uses it: the standard compression and padding
// with a 32-bit byte count, an initial state that the caller may replace (the
// check continues from the digest of the signed part), and a result read as
// the five state words.
#pragma once

#include "Platform/Base/Types.h"

struct SignSha1T {
    DWORD state[5];
    DWORD count;        // bytes fed so far
    BYTE block[64];     // bytes of the block not yet compressed
};

// The standard initial state, byte count 0.
void SignSha1Init(SignSha1T* sha);
void SignSha1Update(SignSha1T* sha, const void* data, DWORD length);
// Compresses one 64-byte block into the five state words.
void SignSha1Transform(DWORD state[5], const BYTE block[64]);
// Pads and compresses the rest; the result is left in sha->state.
void SignSha1Final(SignSha1T* sha);
// The five state words, each least significant byte first.
void SignSha1Result(const SignSha1T* sha, BYTE out[20]);
