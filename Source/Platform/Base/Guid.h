// GUIDs: random generation, the braced text form and its parsing, comparison,
// and the link from an interface type to its IID.
#pragma once

#include <compare>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Base/Types.h"

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define CLSID_NULL GUID_NULL
#define IID_NULL GUID_NULL

// Every interface type carries its IID through this trait; the interface
// headers specialise it. UUIDOF(T) names the IID of T (or of *T).
template <class T>
struct InterfaceId;
#define UUIDOF(T) (::InterfaceId<std::remove_cvref_t<std::remove_pointer_t<std::remove_reference_t<T>>>>::value)

HRESULT CoCreateGuid(GUID* out);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the number of
// characters written with the terminator (39), or 0 when `size` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR out, int size);
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out);
HRESULT IIDFromString(LPCOLESTR text, LPIID out);

namespace platform {

std::u16string GuidToString(const GUID& guid);   // braced, upper case
std::string GuidToAnsi(const GUID& guid);        // braced, upper case
// Accepts the braced form and the bare 36-character form, in either case.
bool ParseGuid(std::u16string_view text, GUID& out);
bool ParseGuid(std::string_view text, GUID& out);

// Orders GUIDs by their 16 bytes compared as unsigned bytes.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
struct GuidHash {
    size_t operator()(const GUID& g) const
    {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

// A GUID from its text form at compile time: platform::MakeGuid("{...}").
constexpr int HexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}
constexpr uint64_t HexField(const char* s, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 4) | static_cast<uint64_t>(HexDigit(s[i]));
    return v;
}
// The GUID of a checked 36-character "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
constexpr GUID GuidFromText36(const char* s)
{
    GUID g{};
    g.Data1 = static_cast<uint32_t>(HexField(s, 8));
    g.Data2 = static_cast<uint16_t>(HexField(s + 9, 4));
    g.Data3 = static_cast<uint16_t>(HexField(s + 14, 4));
    g.Data4[0] = static_cast<uint8_t>(HexField(s + 19, 2));
    g.Data4[1] = static_cast<uint8_t>(HexField(s + 21, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexField(s + 24 + 2 * i, 2));
    return g;
}
template <size_t N>
constexpr GUID MakeGuid(const char (&text)[N])
{
    static_assert(N == 37 || N == 39, "a GUID literal has 36 characters, or 38 with braces");
    return GuidFromText36(text + (N == 39 ? 1 : 0));
}

}  // namespace platform
