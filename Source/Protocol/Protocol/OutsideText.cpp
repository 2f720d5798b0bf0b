/*
 * Cuts a peer's bytes to the limit, escapes them and widens the result. The cut comes first, so
 * the limit counts input bytes: 256 bytes of 0x01 become 1024 characters.
 */
#include "Protocol/Protocol/OutsideText.h"

#include "Platform/Base/Strings.h"

std::u16string QuoteOutsideText(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string_view kept = bytes.substr(0, kQuotedBytes);
    std::string quoted;
    quoted.reserve(kept.size() + 16);
    for (const char c : kept) {
        // Unsigned, so that bytes from 0x80 up are not taken for controls.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\x";
            // High digit first: 0x1B becomes \x1B.
            quoted += kHex[byte >> 4];
            quoted += kHex[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    if (kept.size() < bytes.size()) quoted += "...(" + std::to_string(bytes.size()) + " bytes)";
    return platform::Widen(quoted);
}
