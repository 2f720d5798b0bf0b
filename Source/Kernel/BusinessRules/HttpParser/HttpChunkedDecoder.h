// The decoder of the chunked transfer coding: writes the data of the chunks
// of one body into the body object, straight from where they arrived.
#pragma once

#include "Kernel/BusinessRules/HttpParser/HttpInput.h"

// The decoder's context for one body.
struct ChunkState {
    ULONGLONG chunkSize = 0;
    ULONGLONG chunkDataStart = 0;
    bool inData = false;
    bool lastChunkSeen = false;
    bool dataEndDue = false;  // the line end after a chunk's data is due
};

// What the decoder needs of the parser: where the body goes and how progress
// is published.
class ChunkSink {
public:
    virtual ~ChunkSink() = default;
    virtual HRESULT appendBody(const BYTE* data, size_t count) = 0;
    // The last chunk was read: the body is whole.
    virtual void bodyComplete() = 0;
};

constexpr LONG kDecodeDone = 0;
constexpr LONG kDecodeMore = -1;
constexpr LONG kDecodeStoreFailed = -2;

// Decodes what there is from *cursor on. Returns kDecodeDone when the body
// and its trailer are complete, kDecodeMore when more data is needed,
// kDecodeStoreFailed (with *failure set) when the store failed, or the status
// code of a protocol error.
LONG decodeChunked(ChunkState& state, HttpInput& input, ULONGLONG* cursor, ChunkSink& sink, HRESULT* failure);
