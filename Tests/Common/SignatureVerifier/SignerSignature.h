// Signature entries: the trailer as the verifier will read it, and a new entry
// over a signed part, with a fresh nonce each time.
#pragma once

#include "SignerKey.h"

#include <cstddef>

constexpr size_t EntrySize = 64;
constexpr size_t MaxEntries = 20;

// True when the 64 bytes at `offset` carry the start and end markers.
bool LooksLikeEntry(const Bytes& data, size_t offset);
// How many entries the verifier takes from the end of data, at most `limit`.
size_t TrailerEntries(const Bytes& data, size_t limit);

// The 64-byte entry for `signedPart` by `key`.
Bytes MakeEntry(const SignerKey& key, const uint8_t* signedPart, size_t length);
