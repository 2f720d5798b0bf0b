#include "Kernel/BusinessRules/HttpParser/HttpOutput.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Platform/Base/Errors.h"

namespace {

void appendNumber(std::string& text, ULONGLONG value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

void appendNumber(std::string& text, LONG value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// "HTTP/major.minor"
void appendVersion(std::string& text, const HttpMessage& message)
{
    text += "HTTP/";
    appendNumber(text, message.major);
    text += '.';
    appendNumber(text, message.minor);
}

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
    if (message.raw) return;
    bool hasLength = false;
    ULONGLONG length = 0;
    bool dropTransferEncoding = false;
    bool forceClose = false;
    const bool decodedChunks = message.transferCoding == "chunked";
    if (noLengthLine(message)) {
        // 1xx and 204 never carry a length.
    } else if (message.bodiless) {
        // HEAD and 304 keep what the origin said, if anything.
        hasLength = message.lengthAnnounced;
        length = message.expectedLength;
    } else if (message.complete && !message.truncated) {
        // A request without a body and without a length stays as it came: it
        // has no body by definition.
        hasLength = !(message.isRequest() && !message.lengthAnnounced && !decodedChunks && message.bodySize() == 0);
        length = message.bodySize();
        dropTransferEncoding = decodedChunks;
    } else if (decodedChunks) {
        // The length is not known (or the body was cut short): keep chunked
        // framing, or close after the body toward a peer that cannot read it.
        if (message.peerHttp10) {
            dropTransferEncoding = true;
            forceClose = true;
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

    // Written once, in its final size.
    size_t size = 64;
    for (const HttpHeaderField& field : message.headers) size += field.name.size() + field.value.size() + 4;
    if (message.isRequest()) {
        const auto& request = static_cast<const HttpRequest&>(message);
        head.reserve(size + request.method.size() + request.requestUri.size());
        head += request.method;
        head += ' ';
        head += request.requestUri;
        head += ' ';
        appendVersion(head, message);
        head += "\r\n";
    } else {
        const auto& response = static_cast<const HttpResponse&>(message);
        head.reserve(size + response.reasonPhrase.size());
        if (!response.statusLineSent) {
            appendVersion(head, message);
            head += ' ';
            appendNumber(head, response.statusCode);
            head += ' ';
            head += response.reasonPhrase;
            head += "\r\n";
        }
    }
    for (const HttpHeaderField& field : message.headers) {
        if (dropTransferEncoding && equalsNoCase(field.name, "Transfer-Encoding")) continue;
        if (forceClose && equalsNoCase(field.name, "Connection")) continue;
        head += field.name;
        head += ": ";
        head += field.value;
        head += "\r\n";
    }
    if (forceClose) head += "Connection: close\r\n";
    if (hasLength) {
        head += "Content-Length: ";
        appendNumber(head, length);
        head += "\r\n";
    }
    head += "\r\n";
}

bool HttpOutput::started(size_t index) const
{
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
    if (index == cursor_ && headOffset_ == 0 && bodyOffset_ == 0) {
        headBuilt_ = false;
        head_.clear();
    }
}

void HttpOutput::advance()
{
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
    if (!message.complete || !pending_.empty() || chunkLeft_ > 0) return false;
    if (!message.bodiless && bodyOffset_ < message.bodySize()) return false;
    return !chunked_ || lastChunkQueued_ || message.truncated;
}

LONG HttpOutput::writeBody(HttpMessage& message, BYTE* buffer, size_t capacity, size_t* written)
{
    *written = 0;
    if (message.bodiless) return S_OK;
    while (*written < capacity) {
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
                    std::snprintf(line, sizeof line, "%" PRIx64 "\r\n", static_cast<uint64_t>(want));
                    pending_ = line;
                    chunkLeft_ = want;
                    continue;
                }
                if (message.complete && !message.truncated && !lastChunkQueued_) {
                    pending_ = "0\r\n\r\n";
                    lastChunkQueued_ = true;
                    continue;
                }
                break;
            }
            want = std::min(want, chunkLeft_);
        }
        if (want == 0) break;
        size_t n = static_cast<size_t>(std::min<ULONGLONG>(want, capacity - *written));
        size_t got = 0;
        HRESULT hr = message.body->read(bodyOffset_, buffer + *written, n, &got);
        if (FAILED(hr)) return hr;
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
    size_t written = std::min(capacity, head_.size() - headOffset_);
    std::memcpy(buffer, head_.data() + headOffset_, written);
    headOffset_ += written;
    if (headOffset_ < head_.size()) {
        *length = static_cast<ULONG>(written);
        return written ? outMoreData : outNoData;
    }
    size_t bodyBytes = 0;
    LONG hr = writeBody(message, buffer + written, capacity - written, &bodyBytes);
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
        cutPending_ = true;
        return outMoreData;
    }
    return outMessageDone;
}
