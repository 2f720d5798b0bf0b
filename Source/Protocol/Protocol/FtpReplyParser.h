// The server's side of an FTP control connection: complete single- and
// multi-line replies are taken off the front of the bytes received so far.
// The record keeps every line exactly as received, because the control
// filter forwards those bytes unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Windows.h"

struct FtpReply {
    // The number that starts the first line (32-bit, wrapping).
    ULONG code = 0;
    // All lines of the reply, each with its CR LF.
    std::string text;
    // Filled by ParsePasvReply only (network byte order).
    uint32_t address = 0;
    uint16_t port = 0;
};

// 4xx and 5xx replies refuse; every other code (outside 100-599 too) counts
// as positive.
inline bool IsNegativeReply(ULONG code) { return code / 100 == 4 || code / 100 == 5; }

class FtpReplyParser {
public:
    static constexpr HRESULT kParsed = S_OK;
    // The reply at the front is not complete yet; the text is left as it is.
    static constexpr HRESULT kIncomplete = S_FALSE;

    // kParsed, kIncomplete, or E_FAIL when the front of the text cannot be
    // a reply (it is left as it is).
    HRESULT parse(std::string& text, FtpReply& reply);
};
