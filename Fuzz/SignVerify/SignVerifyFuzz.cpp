// Fuzz target: the signature verifier over data it did not sign, with keys
// it did not make. Each key lies in a buffer of exactly its size, so that a
// read past its end is caught.
//
// Input: byte 0 chooses the key: 0 the built-in key; 1 a text key, whose
// length is byte 1 (cut to what is there), taken from the bytes after it and
// ended by a zero byte (only the header check sees one without the header); 2 a raw record, the next bytes up to the largest
// record's size (a raw record is trusted to be as long as its size field
// says, so its buffer has that size). What follows is the signed data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/Signature/SignatureVerifier.h"
#include "Common/Signature/SignatureVerifierSteps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = input[0] % 3;
    const uint8_t* rest = input + 1;
    size_t left = size - 1;
    std::vector<char> key;
    if (mode == 1) {
        const size_t length = std::min<size_t>(rest[0], left - 1);
        key.assign(rest + 1, rest + 1 + length);
        key.push_back('\0');
        rest += 1 + length;
        left -= 1 + length;
        // Anything else is a raw record to the verifier, trusted to be as
        // long as its size field says: the caller checks that (the key
        // setting does), so only the header check sees such a key here.
        if (!SignCheckKeyHeader(key.data())) return 0;
    } else if (mode == 2) {
        const size_t length = std::min<size_t>(SignMaxRecordSize, left);
        key.assign(rest, rest + length);
        key.resize(SignMaxRecordSize, 0);
        rest += length;
        left -= length;
    }
    // The data in a buffer of its own size too.
    std::vector<uint8_t> data(rest, rest + left);
    if (data.empty()) data.push_back(0);
    const void* keys[] = {key.data()};
    LONG signedLength = 0;
    const LONG result = mode == 0
                            ? SignVerifyBuffer(data.data(), LONG(data.size()), &signedLength, TRUE, nullptr, 0, FALSE)
                            : SignVerifyBuffer(data.data(), LONG(data.size()), &signedLength, FALSE, keys, 1, FALSE);
    if (result == SIGN_OK && (signedLength < 0 || size_t(signedLength) > data.size())) __builtin_trap();
    return 0;
}
