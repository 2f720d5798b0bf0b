// The bytes of one direction that the parser has not yet parsed: those kept
// from earlier blocks in the direction's raw stream (an object of the file
// store), followed by the block being parsed, seen together as one run of
// stream positions (counted from the direction's first byte).
//
// A block is parsed where it lies: lines are read from it and body bytes
// written from it straight into their body objects. Only what a block leaves
// unparsed (a head cut by the block's end, body bytes below the threshold at
// which a body moves) goes into the raw stream, which is emptied as soon as
// none of it is needed, so that it holds what is not yet parsed and no more.
// The last bytes kept are also held in memory, so that a line that grows
// over many blocks is not read back from the store each time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Kernel/BusinessRules/HttpParser/http_stream.h"

class HttpInput {
public:
    enum class LineResult { found, notYet, tooLong, failed };

    explicit HttpInput(IFileStore* store);
    HttpInput(const HttpInput&) = delete;
    HttpInput& operator=(const HttpInput&) = delete;

    // The block that follows the kept bytes; it stays the caller's and must
    // stay valid until Settle.
    void Begin(const BYTE* block, size_t count);
    // Keeps the bytes from `keepFrom` on for the next block (writing what
    // the block adds to them into the raw stream) and forgets the block.
    // Every failure of the store is returned.
    HRESULT Settle(ULONGLONG keepFrom);

    // The position after the last byte there is.
    ULONGLONG End() const { return blockBase_ + blockCount_; }

    // The line that starts at position, without its line end (LF, or CR LF),
    // and in *consumed its length with the line end. A line is looked for
    // only within `limit` bytes. The view is valid until the next call.
    LineResult ReadLine(ULONGLONG position, size_t limit, std::string_view* line, size_t* consumed);
    // Up to `count` bytes from position, in one run: from the block where
    // they lie there (no copy), else read from the raw stream (64 KiB at
    // most). *got is 0 at the end; the bytes are valid until the next call.
    HRESULT Peek(ULONGLONG position, size_t count, const BYTE** data, size_t* got);
    // Up to `count` bytes from position copied into `buffer`.
    HRESULT Copy(ULONGLONG position, BYTE* buffer, size_t count, size_t* got);

    HRESULT lastError() const { return lastError_; }

private:
    // Bytes kept at the end of the raw stream also held in memory: more than
    // the longest line.
    static constexpr size_t kTailBytes = 16 * 1024;
    // A kept run of the raw stream behind this many bytes no longer needed
    // is moved to the stream's start.
    static constexpr ULONGLONG kCompactAfter = 1u << 20;
    // Kept bytes are read back from the store in pieces of at most this size.
    static constexpr size_t kReadPiece = 64 * 1024;

    ULONGLONG rawEnd() const { return rawBase_ + raw_.size(); }
    HRESULT ReadRaw(ULONGLONG position, size_t count, const BYTE** data, size_t* got);
    HRESULT Compact(ULONGLONG keepFrom);
    void KeepTail(const BYTE* data, size_t count);

    http_stream raw_;
    ULONGLONG rawBase_ = 0;  // the position of the raw stream's first byte
    const BYTE* block_ = nullptr;
    size_t blockCount_ = 0;
    ULONGLONG blockBase_ = 0;  // the position of the block's first byte
    std::string tail_;         // the raw stream's last bytes
    std::string line_;         // a line that does not lie in the block alone
    std::unique_ptr<BYTE[]> readBuffer_;  // bytes read back from the raw stream
    size_t readCapacity_ = 0;
    HRESULT lastError_ = S_OK;
};
