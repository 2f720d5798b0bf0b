/*
 * Turns message records back into HTTP bytes, one pull of the caller's buffer at a time.
 * nextBlockOut builds the head of the message at the cursor once, hands it out in pieces, and lets
 * writeBody fill what room is left. The offsets and framing state live in members, so a pull
 * resumes where the last one stopped. Building the head also settles how the body is framed, and
 * chunked_ carries that choice to writeBody and bodyDone. When bodyDone agrees, advance clears the
 * per-message state and moves to the next record.
 */
#include "Kernel/BusinessRules/HttpParser/HttpOutput.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Platform/Base/Errors.h"

namespace {

// What a head holds beyond its fields' lines and its first line's texts: the
// version, the status code, blanks and line ends, a closing field, the
// length line and the end of the head.
constexpr size_t kHeadSlack = 160;

// Writes into room measured before.
struct HeadWriter {
    // The next byte to write. It is not checked against the end of the room, so writeHead must
    // measure before it writes.
    char* at;

    void put(char c) { *at++ = c; }
    void put(std::string_view text)
    {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    template <typename Number>
    void number(Number value)
    {
        // A 64-bit value takes at most 20 characters, so the conversion cannot run out of its 24
        // and the error code is not looked at.
        at = std::to_chars(at, at + 24, value).ptr;
    }
    // "HTTP/major.minor"
    void version(const HttpMessage& message)
    {
        put("HTTP/");
        number(message.major);
        put('.');
        number(message.minor);
    }
};

// Tested first in writeHead, so it wins over an announced length and over chunked framing.
bool noLengthLine(const HttpMessage& message)
{
    if (message.isRequest()) return false;
    const auto& response = static_cast<const HttpResponse&>(message);
    return response.statusCode < 200 || response.statusCode == 204;
}

}  // namespace

std::string HttpOutput::buildHead(HttpMessage& message, bool* chunked)
{
    std::string head;
    writeHead(message, chunked, &head);
    return head;
}

void HttpOutput::writeHead(HttpMessage& message, bool* chunked, std::string* out)
{
    *chunked = false;
    std::string& head = *out;
    head.clear();
    // The empty head lets nextBlockOut go on to the body within the same pull.
    if (message.raw) return;
    bool hasLength = false;
    ULONGLONG length = 0;
    bool dropTransferEncoding = false;
    bool forceClose = false;
    const bool decodedChunks = message.chunked;
    if (noLengthLine(message)) {
        // 1xx and 204 never carry a length.
    } else if (message.bodiless) {
        // HEAD and 304 keep what the origin said, if anything.
        hasLength = message.lengthAnnounced;
        // The announced length and not bodySize(): the answer to HEAD names the size a GET would
        // bring, though no body follows.
        length = message.expectedLength;
    } else if (message.complete && !message.truncated) {
        // A request without a body and without a length stays as it came: it
        // has no body by definition.
        hasLength = !(message.isRequest() && !message.lengthAnnounced && !decodedChunks && message.bodySize() == 0);
        // The stored size is what counts: a chunked body of 1200 bytes that is complete by now
        // goes out with Content-Length: 1200 and without its Transfer-Encoding field.
        length = message.bodySize();
        dropTransferEncoding = decodedChunks;
    } else if (decodedChunks) {
        // The length is not known (or the body was cut short): keep chunked
        // framing, or close after the body toward a peer that cannot read it.
        if (message.peerHttp10) {
            dropTransferEncoding = true;
            forceClose = true;
            // This changes the record: nextBlockOut reads cutAfter once the body is out, and the
            // cut is then the receiver's only sign of the body's end.
            if (!message.truncated) message.cutAfter = true;
        } else {
            *chunked = true;
        }
    } else if (message.expectedLength != httpparser::kUnknownLength) {
        // The origin's length, also for a body cut short: the receiver sees
        // that it is short.
        hasLength = true;
        length = message.expectedLength;
    }

    // Written once, into room measured from the stored text.
    const std::string_view firstLine[] = {
        message.isRequest() ? std::string_view(static_cast<const HttpRequest&>(message).method) : std::string_view(),
        message.isRequest() ? std::string_view(static_cast<const HttpRequest&>(message).requestUri)
                            : std::string_view(static_cast<const HttpResponse&>(message).reasonPhrase),
    };
    // linesSize() has to cover each field as the loop below writes it, with colon, blank and line
    // end; the surplus is trimmed at the end.
    head.resize(kHeadSlack + firstLine[0].size() + firstLine[1].size() + message.headers.linesSize());
    HeadWriter w{head.data()};
    if (message.isRequest()) {
        w.put(firstLine[0]);
        w.put(' ');
        w.put(firstLine[1]);
        w.put(' ');
        w.version(message);
        w.put("\r\n");
    } else if (!static_cast<const HttpResponse&>(message).statusLineSent) {
        w.version(message);
        w.put(' ');
        w.number(static_cast<const HttpResponse&>(message).statusCode);
        w.put(' ');
        w.put(firstLine[1]);
        w.put("\r\n");
    }
    const std::string_view lines = message.headers.lines();
    // An empty view beside a list that has fields means they cannot be copied as one run, so they
    // take the loop.
    if (!dropTransferEncoding && !forceClose && (!lines.empty() || message.headers.empty())) {
        // The usual case: every field goes out as it is stored.
        w.put(lines);
    } else {
        for (const HttpHeaderField field : message.headers) {
            if (dropTransferEncoding && equalsNoCase(field.name, "Transfer-Encoding")) continue;
            if (forceClose && equalsNoCase(field.name, "Connection")) continue;
            w.put(field.name);
            w.put(": ");
            w.put(field.value);
            w.put("\r\n");
        }
    }
    if (forceClose) w.put("Connection: close\r\n");
    // Stored fields are not searched for a Content-Length, so the record must not hold one when
    // hasLength is set, or the head would carry two.
    if (hasLength) {
        w.put("Content-Length: ");
        w.number(length);
        w.put("\r\n");
    }
    w.put("\r\n");
    head.resize(static_cast<size_t>(w.at - head.data()));
}

bool HttpOutput::started(size_t index) const
{
    // At the cursor a head that is merely built does not count; bytes must have left, so
    // recordChanged can still discard it.
    return index < cursor_ || (index == cursor_ && (headOffset_ > 0 || bodyOffset_ > 0));
}

ULONGLONG HttpOutput::sentLength(const MessageList& messages, size_t index) const
{
    if (index < cursor_) {
        const HttpMessage* message = messages.at(index);
        return message ? message->bodySize() : 0;
    }
    return index == cursor_ ? bodyOffset_ : 0;
}

void HttpOutput::recordChanged(size_t index)
{
    // After the first byte the head must stay as it is, because headOffset_ points into it and the
    // receiver already has its start.
    if (index == cursor_ && headOffset_ == 0 && bodyOffset_ == 0) {
        headBuilt_ = false;
        head_.clear();
    }
}

void HttpOutput::advance()
{
    // cutPending_ is not reset here, since it ends the direction and not one message.
    ++cursor_;
    headBuilt_ = false;
    head_.clear();
    headOffset_ = 0;
    bodyOffset_ = 0;
    chunked_ = false;
    pending_.clear();
    chunkLeft_ = 0;
    lastChunkQueued_ = false;
}

bool HttpOutput::bodyDone(const HttpMessage& message) const
{
    // A message still arriving is not done even when all its stored bytes are out.
    if (!message.complete || !pending_.empty() || chunkLeft_ > 0) return false;
    if (!message.bodiless && bodyOffset_ < message.bodySize()) return false;
    // A chunked body cut short ends without the last chunk, which lets the receiver see that it is
    // incomplete.
    return !chunked_ || lastChunkQueued_ || message.truncated;
}

LONG HttpOutput::writeBody(HttpMessage& message, BYTE* buffer, size_t capacity, size_t* written)
{
    *written = 0;
    if (message.bodiless) return S_OK;
    while (*written < capacity) {
        // Framing goes first and may be split over pulls; body bytes wait until it is drained.
        if (!pending_.empty()) {
            size_t n = std::min(pending_.size(), capacity - *written);
            std::memcpy(buffer + *written, pending_.data(), n);
            pending_.erase(0, n);
            *written += n;
            continue;
        }
        const ULONGLONG stored = message.bodySize();
        ULONGLONG want = stored - bodyOffset_;
        if (chunked_) {
            if (chunkLeft_ == 0) {
                if (want > 0) {
                    char line[32];
                    // A chunk takes all that is stored now: 300 waiting bytes give the line "12c".
                    // The announced size is then owed in full, over several pulls if need be.
                    std::snprintf(line, sizeof line, "%" PRIx64 "\r\n", static_cast<uint64_t>(want));
                    pending_ = line;
                    chunkLeft_ = want;
                    continue;
                }
                if (message.complete && !message.truncated && !lastChunkQueued_) {
                    pending_ = "0\r\n\r\n";
                    // Without this flag the loop would queue the last chunk again once pending_ is
                    // drained.
                    lastChunkQueued_ = true;
                    continue;
                }
                break;
            }
            // Bytes stored after the size line was written belong to the next chunk.
            want = std::min(want, chunkLeft_);
        }
        if (want == 0) break;
        size_t n = static_cast<size_t>(std::min<ULONGLONG>(want, capacity - *written));
        size_t got = 0;
        HRESULT hr = message.body->read(bodyOffset_, buffer + *written, n, &got);
        if (FAILED(hr)) return hr;
        // The body's size promised bytes here, so an empty read is a failure; carrying on would
        // loop without progress.
        if (got == 0) return E_FAIL;
        bodyOffset_ += got;
        *written += got;
        if (chunked_) {
            chunkLeft_ -= got;
            if (chunkLeft_ == 0) pending_ = "\r\n";
        }
    }
    return S_OK;
}

LONG HttpOutput::nextBlockOut(const MessageList& messages, BYTE* buffer, ULONG* length)
{
    const size_t capacity = *length;
    *length = 0;
    if (cutPending_) return kHttpOutCut;
    if (cursor_ >= messages.size()) return outNoMessage;
    HttpMessage& message = *messages.at(cursor_);
    if (!headBuilt_) {
        writeHead(message, &chunked_, &head_);
        headBuilt_ = true;
        headOffset_ = 0;
    }
    // With a head of 300 bytes and buffers of 128, three pulls carry 128, 128 and 44 bytes, and
    // the third has 84 left for the body.
    size_t written = std::min(capacity, head_.size() - headOffset_);
    std::memcpy(buffer, head_.data() + headOffset_, written);
    headOffset_ += written;
    if (headOffset_ < head_.size()) {
        *length = static_cast<ULONG>(written);
        return written ? outMoreData : outNoData;
    }
    size_t bodyBytes = 0;
    LONG hr = writeBody(message, buffer + written, capacity - written, &bodyBytes);
    // *length is still 0 here, so head bytes copied in this pull are not reported.
    if (FAILED(hr)) return hr;
    written += bodyBytes;
    *length = static_cast<ULONG>(written);
    if (!bodyDone(message)) return written ? outMoreData : outNoData;
    const bool cut = message.cutAfter;
    advance();
    if (cut) {
        // The receiver cannot tell where this message ends: cut the
        // direction after its bytes.
        if (written == 0) return kHttpOutCut;
        // This pull's bytes must be delivered first; outMoreData brings the caller back, and the
        // next pull answers the cut.
        cutPending_ = true;
        return outMoreData;
    }
    return outMessageDone;
}
