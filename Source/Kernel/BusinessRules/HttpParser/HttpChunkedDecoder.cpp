/*
 * Decodes a chunked body as a resumable loop over whatever input has arrived. Each pass either
 * reads one line (a chunk size, the line end after data, or a trailer line) or passes one piece of
 * chunk data to the sink. The position lives in *cursor and the phase in ChunkState, so after
 * kDecodeMore the caller calls again with both unchanged. Nothing here resets the state, so each
 * body needs a fresh one.
 */
#include "Kernel/BusinessRules/HttpParser/HttpChunkedDecoder.h"

#include <algorithm>
#include <string_view>

#include "Kernel/BusinessRules/HttpParser/HttpParserTypes.h"
#include "Platform/Base/Errors.h"

namespace {

// The -1 for any other character is what ends the digit run in parseChunkSize.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size line up to its first ';' (extensions are dropped): hexadecimal
// digits, then only blanks. False when it is no size.
bool parseChunkSize(std::string_view line, ULONGLONG* size)
{
    // Without a ';' the whole line is taken. "1A;x" leaves "1A", which gives 1 * 16 + 10 = 26.
    std::string_view text = line.substr(0, line.find(';'));
    size_t i = 0;
    ULONGLONG value = 0;
    for (; i < text.size() && hexValue(text[i]) >= 0; ++i) {
        // With any of the top four bits set, another digit would shift them out. Leading zeros are
        // not limited.
        if (value >> 60) return false;  // more than 64 bits
        value = value * 16 + static_cast<ULONGLONG>(hexValue(text[i]));
    }
    // An empty line or one that starts with a blank has no digits and is refused.
    if (i == 0) return false;
    for (; i < text.size(); ++i) {
        if (text[i] != ' ' && text[i] != '\t') return false;
    }
    *size = value;
    return true;
}

enum class LineStep { got, more, tooLong, failed };

LineStep nextLine(HttpInput& input, ULONGLONG cursor, std::string_view* line, size_t* consumed)
{
    switch (input.ReadLine(cursor, httpparser::kLineLimit, line, consumed)) {
    case HttpInput::LineResult::found: return LineStep::got;
    case HttpInput::LineResult::notYet: return LineStep::more;
    case HttpInput::LineResult::tooLong: return LineStep::tooLong;
    default: return LineStep::failed;
    }
}

}  // namespace

// Trace of "5", "hello", "0" and an empty line, each ended by CR LF: the cursor goes to 3 after
// the size, 8 after the data, 10 after its line end, 13 after the zero size and 15 at the end.
LONG decodeChunked(ChunkState& state, HttpInput& input, ULONGLONG* cursor, ChunkSink& sink, HRESULT* failure)
{
    std::string_view line;
    size_t consumed = 0;
    for (;;) {
        if (state.lastChunkSeen || !state.inData || state.dataEndDue) {
            LineStep step = nextLine(input, *cursor, &line, &consumed);
            // The cursor has not moved, so the next call reads the line again from its start.
            if (step == LineStep::more) return kDecodeMore;
            if (step == LineStep::tooLong) return 500;
            if (step == LineStep::failed) {
                *failure = FAILED(input.lastError()) ? input.lastError() : E_FAIL;
                return kDecodeStoreFailed;
            }
            *cursor += consumed;
            if (state.lastChunkSeen) {
                // Trailer lines are not kept; the empty line ends the body.
                if (line.empty()) return kDecodeDone;
                continue;
            }
            if (state.dataEndDue) {
                // Chunk data ends with its own line end, and nothing else.
                if (!line.empty()) return 500;
                state.dataEndDue = false;
                state.inData = false;
                continue;
            }
            if (!parseChunkSize(line, &state.chunkSize)) return 500;
            state.chunkDataStart = *cursor;
            state.inData = true;
            if (state.chunkSize == 0) {
                // From here on each line is a trailer line. The sink hears of the whole body now,
                // before the trailer has arrived, and only once, as no further size is parsed.
                state.lastChunkSeen = true;
                sink.bodyComplete();
            }
            continue;
        }
        const ULONGLONG missing = state.chunkDataStart + state.chunkSize - *cursor;
        // Bounded by what the chunk still lacks, so the cursor cannot run past the chunk's end and
        // the test below can compare for equality.
        const size_t want = static_cast<size_t>(std::min<ULONGLONG>(missing, httpparser::kMovePiece));
        const BYTE* piece = nullptr;
        size_t got = 0;
        HRESULT hr = input.Peek(*cursor, want, &piece, &got);
        if (FAILED(hr)) {
            *failure = hr;
            return kDecodeStoreFailed;
        }
        // Peek may give less than asked; the loop takes what there is and stops only when nothing
        // is left.
        if (got == 0) return kDecodeMore;
        hr = sink.appendBody(piece, got);
        if (FAILED(hr)) {
            *failure = hr;
            return kDecodeStoreFailed;
        }
        *cursor += got;
        if (*cursor == state.chunkDataStart + state.chunkSize) state.dataEndDue = true;
    }
}
