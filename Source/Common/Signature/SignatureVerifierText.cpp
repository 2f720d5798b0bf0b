#include "Common/Signature/SignatureVerifierSteps.h"

// Value i is the character at position i; the order is that of crypt(3)'s
// 64-character set, none of which needs quoting in an update index.
const char SignAlphabet[65] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

namespace {

struct AlphabetTable {
    BYTE values[256];
    constexpr AlphabetTable() : values()
    {
        for (BYTE& value : values) value = SignNotInAlphabet;
        const char* characters = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(characters[i])] = BYTE(i);
    }
};

constexpr AlphabetTable Table;

}  // namespace

BYTE SignAlphabetValue(char character) { return Table.values[static_cast<unsigned char>(character)]; }

DWORD SignDecodeText(const char* text, DWORD length, BYTE* output, DWORD capacity)
{
    if (capacity < length / 4 * 3 + length % 4) return 0;
    DWORD written = 0;
    DWORD bits = 0;
    int collected = 0;
    for (DWORD i = 0; i < length; ++i) {
        const BYTE value = SignAlphabetValue(text[i]);
        if (value == SignNotInAlphabet) break;
        bits |= DWORD(value) << collected;
        collected += 6;
        if (collected >= 8) {
            output[written++] = BYTE(bits);
            bits >>= 8;
            collected -= 8;
        }
    }
    return written;
}
