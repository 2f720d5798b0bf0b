/*
 * Collects a response head piece by piece, takes the status from it and hands it out again. append
 * moves through the stages as data arrives, and one call can pass several of them. Once the stage
 * is complete, splitBody removes the body bytes that came along; rewriteContentLength and readOut
 * work after that. The stage numbers are compared by size, so their order is part of the logic.
 */
#include "Kernel/BusinessRules/WebFilter/ResponseHead.h"

#include "Common/Codes/ResultCodes.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kStatusLineMin = 12;  // "HTTP/1.1 ???"
constexpr size_t kStatusOffset = 9;    // after "HTTP/" and the length of "1.1 "
const std::string kBlankLine = "\r\n\r\n";

size_t FindNoCase(const std::string& text, const std::string& what)
{
    auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
        // tolower is undefined for negative values, which a plain char above 127 can have, hence
        // the casts.
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it == text.end() ? std::string::npos : static_cast<size_t>(it - text.begin());
}

}  // namespace

HRESULT ResponseHead::append(const BYTE* data, ULONG length)
{
    if (length > 0 && data == nullptr) return E_INVALIDARG;
    if (stage_ >= complete) return E_UNEXPECTED;
    buffer_.append(reinterpret_cast<const char*>(data), length);
    // Each pass handles one stage and goes on to the next until more data is needed, an error
    // occurs or the head is complete. A whole head in one block therefore finishes in a single
    // call.
    for (;;) {
        switch (stage_) {
        case waitStatus: {
            // Twelve bytes are the offset 9 plus three digits, so "HTTP/1.1 404" is the shortest
            // text that gets parsed, with status 404.
            if (buffer_.size() < kStatusLineMin) return S_OK;
            status_ = 0;
            if (buffer_.compare(0, 5, "HTTP/") != 0) return E_INVALIDARG;
            int status = 0;
            // One decimal number at the fixed offset, as "%d" reads it.
            const std::string rest = buffer_.substr(kStatusOffset, 32);
            if (std::sscanf(rest.c_str(), "%d", &status) != 1) {
                status_ = 0;
                return E_INVALIDARG;
            }
            status_ = status;
            stage_ = waitEnd;
            break;
        }
        case waitEnd: {
            const size_t end = buffer_.find(kBlankLine);
            if (end == std::string::npos) {
                // A head that has not ended within the bound never will:
                // holding more would let a server fill the memory.
                if (buffer_.size() > kLimit) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
                return S_OK;
            }
            // The bound applies to the head alone, blank line included: a buffer above 65536 bytes
            // is accepted when the surplus is body.
            if (end + kBlankLine.size() > kLimit) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
            // For "HTTP/1.1 200 OK", "Content-Length: 10" and the blank line, the match is at 35
            // and the length is 39.
            headerLength_ = end + kBlankLine.size();
            stage_ = endFound;
            break;
        }
        case endFound:
            stage_ = complete;
            return S_OK;
        default: return E_UNEXPECTED;
        }
    }
}

std::string ResponseHead::splitBody()
{
    std::string body = buffer_.substr(std::min(headerLength_, buffer_.size()));
    buffer_.resize(headerLength_);
    stage_ = split;
    readPosition_ = 0;
    return body;
}

// The end takes two calls: the first after the last byte gives S_OK with size 0, later ones
// S_FALSE with *size untouched.
HRESULT ResponseHead::readOut(BYTE* buffer, ULONG* size)
{
    if (buffer == nullptr || size == nullptr) return E_INVALIDARG;
    if (stage_ == split) stage_ = reading;
    if (stage_ == readDone) return S_FALSE;
    if (stage_ != reading) return E_UNEXPECTED;
    if (readPosition_ == headerLength_) {
        stage_ = readDone;
        *size = 0;
        return S_OK;
    }
    const size_t n = std::min<size_t>(*size, headerLength_ - readPosition_);
    std::memcpy(buffer, buffer_.data() + readPosition_, n);
    readPosition_ += n;
    *size = static_cast<ULONG>(n);
    return S_OK;
}

// Replaces the value up to the end of its line and keeps the header's name as the server spelled
// it. Changing 10 to 1234 turns a 39-byte head into 41 bytes. A head without the header is left
// alone with S_OK. readPosition_ is not adjusted, so this belongs between splitBody and the first
// readOut.
HRESULT ResponseHead::rewriteContentLength(ULONGLONG length)
{
    if (stage_ < split) return RULES_E_INTERNAL;
    char formatted[40];
    std::snprintf(formatted, sizeof formatted, " %" PRIu64 "\r\n", static_cast<uint64_t>(length));
    const std::string head = buffer_.substr(0, headerLength_);
    const size_t match = FindNoCase(head, "Content-Length");
    if (match == std::string::npos) return S_OK;
    const size_t matchEnd = match + std::strlen("Content-Length");
    const size_t lineEnd = head.find("\r\n", matchEnd);
    const size_t colon = head.find(':', matchEnd);
    // The colon must be on the same line as the name; one found further on belongs to another
    // header.
    if (lineEnd == std::string::npos || colon == std::string::npos || colon > lineEnd || colon < matchEnd) return S_OK;
    if (lineEnd - colon < 2) return S_OK;  // nothing between the colon and the line end
    // The formatted part brings its own line end, so the tail starts after the old one and still
    // carries the blank line.
    std::string rewritten = head.substr(0, colon + 1) + formatted + head.substr(lineEnd + 2);
    buffer_ = rewritten;
    headerLength_ = buffer_.size();
    return S_OK;
}
