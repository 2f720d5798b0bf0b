// Verification of data that ends in a trailer of signature entries: SHA-1 of
// the signed part, then a Schnorr-type check over 512-bit numbers for each
// entry that names one of the given keys.
#pragma once

#include "Platform/Base/Types.h"

#include <cstddef>

// Results of SignVerifyBuffer (negative 32-bit codes).
constexpr LONG SIGN_OK = 0;
constexpr LONG SIGN_E_NOTVERIFIED = -1001;  // an entry for a key was found, none verified
constexpr LONG SIGN_E_BADKEY = -1002;       // size, identifier length, checksum, or text too long
constexpr LONG SIGN_E_NOMEMORY = -1003;     // no memory for the verification context
constexpr LONG SIGN_E_KEYVERSION = -1004;   // a key's version is above 1
constexpr LONG SIGN_E_BADARGS = -1006;      // empty data, no key, a null key, a negative length
constexpr LONG SIGN_E_NOENTRY = -1014;      // no entry, or none for any of the keys

// A key is a key record in raw form, or its text form: "0001" or "0002" and
// the record in the signature alphabet, ended by a zero byte.
//
// data/size: the signed data with its trailer. signedLength: receives the
// length of the signed part when not null. useBuiltinKey: try the built-in key
// first. keys/keyCount: further keys, or null and 0. requireAll: every key
// must have a valid entry; otherwise any one valid entry suffices.
LONG SignVerifyBuffer(const void* data, LONG size, LONG* signedLength, BOOL useBuiltinKey,
                      const void* const* keys, LONG keyCount, BOOL requireAll);

// The process-wide allocation routines of the verification context; set them
// once, before any verification runs. Null restores the runtime's.
typedef void* (*SignAllocateRoutine)(size_t size);
typedef void (*SignReleaseRoutine)(void* block);
void SignSetAllocator(SignAllocateRoutine allocate, SignReleaseRoutine release);

// The built-in public key record (raw form).
const BYTE* SignBuiltinKey();
DWORD SignBuiltinKeySize();
