#include "Common/Signature/SignatureVerifierSteps.h"

#include <cstring>

namespace {

WORD ReadWord(const BYTE* bytes) { return WORD(bytes[0] | (bytes[1] << 8)); }

DWORD ReadDword(const BYTE* bytes)
{
    return DWORD(bytes[0]) | (DWORD(bytes[1]) << 8) | (DWORD(bytes[2]) << 16) | (DWORD(bytes[3]) << 24);
}

// A text key has no length of its own: it ends at the first character outside
// the alphabet (its zero byte). Counting stops as soon as the text is known to
// decode to more than a record may hold, so nothing beyond that is read.
constexpr DWORD TextCharactersTooMany = (SignMaxRecordSize + 1) * 8 / 6 + 1;

LONG DecodeTextKey(const char* text, BYTE* record, DWORD* recordLength)
{
    DWORD length = 0;
    while (length < TextCharactersTooMany && SignAlphabetValue(text[length]) != SignNotInAlphabet) ++length;
    if (length * 6 / 8 > DWORD(SignMaxRecordSize)) return SIGN_E_BADKEY;
    *recordLength = SignDecodeText(text, length, record, length / 4 * 3 + length % 4);
    return SIGN_OK;
}

// Checks a raw record of at most `available` bytes; copies what the check needs.
LONG LoadRecord(const BYTE* record, DWORD available, SignKeyT* loaded)
{
    if (available < 6) return SIGN_E_BADKEY;
    const DWORD size = ReadWord(record + 4);
    if (size < DWORD(SignMinRecordSize) || size > DWORD(SignMaxRecordSize) || size > available) return SIGN_E_BADKEY;
    if (ReadDword(record) != SignByteSum(record + 4, size - 4)) return SIGN_E_BADKEY;
    const DWORD idLength = ReadWord(record + 10);
    if (idLength < DWORD(SignMinIdLength) || idLength > DWORD(SignMaxIdLength)) return SIGN_E_BADKEY;
    // The record must hold its identifier and the three parts the check reads.
    if (SignRecordHeaderSize + idLength + SignPartCount * SignPartLength > size) return SIGN_E_BADKEY;
    if (ReadDword(record + 6) > 1) return SIGN_E_KEYVERSION;

    std::memset(loaded, 0, sizeof *loaded);
    std::memcpy(loaded->identifier, record + SignRecordHeaderSize, idLength);
    std::memcpy(loaded->parts, record + SignRecordHeaderSize + idLength, sizeof loaded->parts);
    return SIGN_OK;
}

}  // namespace

bool SignCheckKeyHeader(const void* key)
{
    // Byte by byte, stopping at the first that differs: a text key shorter
    // than the header ends in its zero byte, and nothing past it is read.
    const char* text = static_cast<const char*>(key);
    return std::strncmp(text, "0001", 4) == 0 || std::strncmp(text, "0002", 4) == 0;
}

DWORD SignByteSum(const BYTE* bytes, size_t length)
{
    DWORD sum = 0;
    for (size_t i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}

LONG SignLoadKey(const void* key, SignKeyT* loaded)
{
    if (key == nullptr) return SIGN_E_BADARGS;
    if (!SignCheckKeyHeader(key)) {
        // A raw record is trusted to be as long as its size field says.
        return LoadRecord(static_cast<const BYTE*>(key), SignMaxRecordSize, loaded);
    }
    BYTE record[SignMaxRecordSize + 3];
    DWORD recordLength = 0;
    const LONG decoded = DecodeTextKey(static_cast<const char*>(key) + 4, record, &recordLength);
    if (decoded != SIGN_OK) return decoded;
    return LoadRecord(record, recordLength, loaded);
}
