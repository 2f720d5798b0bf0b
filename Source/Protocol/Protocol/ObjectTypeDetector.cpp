/*
 * Finds an object's type by comparing its start with a fixed table of leading bytes. A row longer
 * than the data is skipped before memcmp, so three bytes "BMx" pass over the six-byte GIF row and
 * match "BM".
 */
#include "Protocol/Protocol/ObjectTypeDetector.h"

#include <cstring>

namespace {

struct Signature {
    ObjectTypeT type;
    const char* bytes;
    // Number of bytes compared; the literal's closing NUL is not counted.
    ULONG length;
};

// Tested in this order; the first whose bytes start the data wins.
constexpr Signature kSignatures[] = {
    {otypeGif, "GIF89a", 6},
    {otypeBmp, "BM", 2},
    {otypeJpeg, "\xFF\xD8\xFF\xE0", 4},
    {otypePng, "\x89PNG", 4},
    {otypePdf, "%PDF", 4},
    {otypeExecutable, "MZ", 2},
    {otypeOffice, "\xD0\xCF", 2},
    {otypeZip, "PK", 2},
    {otypeRar, "Rar", 3},
    {otypeCab, "MSCF", 4},
};

}  // namespace

ObjectTypeT ObjectTypeDetector::type(const BYTE* data, ULONG length) const
{
    if (data == nullptr || length == 0) return otypeNone;
    for (const Signature& signature : kSignatures)
        if (length >= signature.length && std::memcmp(data, signature.bytes, signature.length) == 0)
            return signature.type;
    return otypeNone;
}
