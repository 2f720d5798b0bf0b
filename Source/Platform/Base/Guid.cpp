/*
 * Creates, prints and parses GUIDs, and wraps the same work in the COM-style functions. Printing
 * runs in one direction: GuidToAnsi builds the narrow text, and the wide forms are made from it.
 * Parsing also meets in one place, the narrow ParseGuid, which checks the whole shape before
 * GuidFromText36 converts it.
 */
#include "Platform/Base/Guid.h"

#include <sys/random.h>

#include <string>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Posix.h"

HRESULT CoCreateGuid(GUID* out)
{
    if (out == nullptr) return E_INVALIDARG;
    unsigned char bytes[16];
    size_t got = 0;
    if (!platform::posix::TransferAll(sizeof bytes, got,
                                      [&](size_t at, size_t left) { return getrandom(bytes + at, left, 0); }) ||
        got != sizeof bytes)
        return E_FAIL;
    // A version-4 (random) GUID of the standard variant.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);
    // Byte 7 is the high byte of Data3 on a little-endian machine, so the third group prints with
    // a leading 4. Byte 8 is Data4[0] and ends up in 0x80 to 0xBF, so the fourth group starts with
    // 8, 9, A or B.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::memcpy(out, bytes, sizeof(GUID));
    return S_OK;
}

namespace platform {

std::string GuidToAnsi(const GUID& g)
{
    // By hand rather than through printf: stores name every object's file by it.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text(38, '\0');
    size_t at = 0;
    // Writes the highest digit first: put(0x1A2B, 4) shifts by 12, 8, 4 and 0 and appends 1, A, 2,
    // B.
    const auto put = [&](unsigned long long value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = kHex[(value >> shift) & 0xF];
    };
    text[at++] = '{';
    put(g.Data1, 8);
    text[at++] = '-';
    put(g.Data2, 4);
    text[at++] = '-';
    put(g.Data3, 4);
    text[at++] = '-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    text[at++] = '-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    text[at++] = '}';
    return text;
}

std::u16string GuidToString(const GUID& guid) { return Widen(GuidToAnsi(guid)); }

bool ParseGuid(std::string_view text, GUID& out)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : HexDigit(text[i]) < 0) return false;
    }
    // HexDigit gives -1 for a bad character, which HexField would blend into the value, so
    // conversion must follow the checks. On failure the output keeps its old value.
    out = GuidFromText36(text.data());
    return true;
}

bool ParseGuid(std::u16string_view text, GUID& out)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        // Must precede the cast: U+0141 would otherwise shrink to 0x41 and pass as the digit A.
        if (c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    return ParseGuid(std::string_view(narrow), out);
}

}  // namespace platform

int StringFromGUID2(REFGUID guid, LPOLESTR out, int size)
{
    const std::u16string text = platform::GuidToString(guid);
    if (out == nullptr || size < static_cast<int>(text.size()) + 1) return 0;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return static_cast<int>(text.size()) + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out)
{
    if (text == nullptr || out == nullptr) return E_INVALIDARG;
    const std::u16string_view view(text);
    // Only the braced form names a class by its id here.
    if (view.size() != 38 || !platform::ParseGuid(view, *out)) return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID out)
{
    if (text == nullptr || out == nullptr) return E_INVALIDARG;
    const std::u16string_view view(text);
    // The length test shuts out the bare 36-character form, which ParseGuid accepts.
    if (view.size() != 38 || !platform::ParseGuid(view, *out)) return CO_E_IIDSTRING;
    return S_OK;
}
