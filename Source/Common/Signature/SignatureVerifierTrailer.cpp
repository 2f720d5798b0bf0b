#include "Common/Signature/SignatureVerifierSteps.h"

#include <cstring>

namespace {

const BYTE StartMarker[4] = {0x0D, 0x0A, 0x3B, 0x20};
const BYTE EndMarker[2] = {0xAD, 0xAD};

bool IsEntry(const BYTE* candidate)
{
    return std::memcmp(candidate, StartMarker, sizeof StartMarker) == 0 &&
           std::memcmp(candidate + SignEntrySize - sizeof EndMarker, EndMarker, sizeof EndMarker) == 0;
}

}  // namespace

void SignParseTrailer(const BYTE* data, LONG size, SignTrailerT* trailer)
{
    trailer->count = 0;
    trailer->signedLength = size;
    // offset is where the next candidate would start; it must leave at least
    // one byte before it, so the search never reaches before the data.
    LONG offset = size - SignEntrySize;
    while (trailer->count < SignMaxEntries && offset >= 1 && IsEntry(data + offset)) {
        trailer->entries[trailer->count++] = reinterpret_cast<const SignatureEntryT*>(data + offset);
        trailer->signedLength = offset;
        offset -= SignEntrySize;
    }
}

void SignDigestBuffer(const BYTE* data, LONG length, SignSha1T* digest)
{
    SignSha1Init(digest);
    for (LONG done = 0; done < length;) {
        const LONG chunk = length - done < SignDigestChunk ? length - done : SignDigestChunk;
        SignSha1Update(digest, data + done, DWORD(chunk));
        done += chunk;
    }
    SignSha1Final(digest);
}
