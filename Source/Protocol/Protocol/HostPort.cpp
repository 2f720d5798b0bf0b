/*
 * Reads an IPv4 address and port out of FTP's comma-separated number form. ParsePasvReply cuts the
 * text between the parentheses out of a 227 reply and hands it to ParseHostPort, which walks it
 * once and writes its outputs only after the whole text has proved valid, so a failure leaves them
 * untouched.
 */
#include "Protocol/Protocol/HostPort.h"

#include <cstring>

#include "Protocol/Protocol/FtpReplyParser.h"

HRESULT ParseHostPort(std::string_view text, uint32_t* address, uint16_t* port)
{
    if (!address || !port) return E_INVALIDARG;
    constexpr size_t kFields = 6;
    uint8_t fields[kFields] = {};
    size_t index = 0;
    uint8_t value = 0;
    for (size_t i = 0;; ++i) {
        // Past the end a NUL is supplied, so the last field closes in the terminator branch.
        const char c = i < text.size() ? text[i] : '\0';
        if (c >= '0' && c <= '9') {
            value = static_cast<uint8_t>(value * 10 + (c - '0'));
        } else if (c == ',') {
            if (index >= kFields) return E_FAIL;
            fields[index++] = value;
            value = 0;
        } else if (c == '\0' || c == '\r' || c == '\n') {
            if (index != kFields - 1) return E_FAIL;
            fields[index] = value;
            break;
        } else {
            return E_FAIL;
        }
    }
    // The bytes in the order they were written are network byte order.
    std::memcpy(address, fields, 4);
    // For "4,1" the bytes are 04 01, port 1025.
    std::memcpy(port, fields + 4, 2);
    return S_OK;
}

HRESULT ParsePasvReply(FtpReply& reply)
{
    if (reply.code != 227) return E_UNEXPECTED;
    const size_t open = reply.text.find('(');
    if (open == std::string::npos) return E_FAIL;
    const size_t close = reply.text.find(')', open + 1);
    if (close == std::string::npos) return E_FAIL;
    const std::string_view numbers = std::string_view(reply.text).substr(open + 1, close - open - 1);
    return ParseHostPort(numbers, &reply.address, &reply.port);
}
