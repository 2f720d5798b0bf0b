// The output side of a parser: hands the published messages out again,
// regenerated from their records, in order: the head, in as many pieces as the
// caller's buffers need, then the body read back from its object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Kernel/BusinessRules/HttpParser/HttpFileList.h"
#include "Kernel/BusinessRules/HttpParser/HttpMessage.h"

class HttpOutput {
public:
    using MessageList = HttpFileList;

    // One pull: writes at most *length bytes, sets *length to the count
    // written, and answers an HttpOutResultT, or kHttpOutCut / a store failure
    // when the direction must be cut.
    LONG nextBlockOut(const MessageList& messages, BYTE* buffer, ULONG* length);

    // Output of the message at index has begun (bytes of its head or body
    // went out).
    bool started(size_t index) const;
    // The messages below this index went out completely.
    size_t done() const { return cursor_; }
    // Body bytes of the message at index already handed out.
    ULONGLONG sentLength(const MessageList& messages, size_t index) const;
    // The record at index changed before its output began: rebuild its head.
    void recordChanged(size_t index);

    // The head of a message as it goes out now (exposed for tests).
    static std::string buildHead(HttpMessage& message, bool* chunked);

private:
    // The head into *out (its room kept from one message to the next).
    static void writeHead(HttpMessage& message, bool* chunked, std::string* out);
    LONG writeBody(HttpMessage& message, BYTE* buffer, size_t capacity, size_t* written);
    bool bodyDone(const HttpMessage& message) const;
    void advance();

    size_t cursor_ = 0;
    bool headBuilt_ = false;
    std::string head_;
    size_t headOffset_ = 0;
    ULONGLONG bodyOffset_ = 0;
    // Re-chunking of a body whose length was unknown when its head went out.
    bool chunked_ = false;
    std::string pending_;  // framing bytes still to write
    ULONGLONG chunkLeft_ = 0;
    bool lastChunkQueued_ = false;
    bool cutPending_ = false;
};
