#include "Configuration/Configuration/InetAddress.h"

#include <cstdint>

namespace configclient {

namespace {

int DigitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value < base ? value : -1;
}

// One part of the address; advances `text` past it. False when no digits
// follow or the value leaves 32 bits.
bool ParsePart(const char*& text, uint64_t& value)
{
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        if (DigitValue(*text, 16) < 0) return false;
    } else if (text[0] == '0') {
        base = 8;
    }
    if (DigitValue(*text, base) < 0) return false;
    value = 0;
    for (int digit; (digit = DigitValue(*text, base)) >= 0; ++text) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

}  // namespace

ULONG InetAddressToHost(const char* text)
{
    if (text == nullptr || *text == '\0') return 0;
    uint64_t parts[4] = {};
    int count = 0;
    for (;;) {
        if (count == 4 || !ParsePart(text, parts[count])) return 0;
        ++count;
        if (*text == '\0') break;
        if (*text != '.') return 0;
        ++text;
    }
    // The last part fills every octet that the earlier parts leave.
    uint64_t address = 0;
    for (int i = 0; i < count - 1; ++i) {
        if (parts[i] > 0xFF) return 0;
        address |= parts[i] << (24 - 8 * i);
    }
    const int lastBits = 32 - 8 * (count - 1);
    if (lastBits < 32 && parts[count - 1] >= (uint64_t{1} << lastBits)) return 0;
    address |= parts[count - 1];
    return static_cast<ULONG>(address);
}

}  // namespace configclient
