/*
 * Converts between UTF-8 and UTF-16 and supplies length, case folding and comparison for wide
 * text. Widen decodes one sequence at a time and turns each undecodable byte into a lone low
 * surrogate, which Narrow turns back into that byte. The Win32 functions at the end check their
 * arguments, call these helpers and copy the result only if it fits.
 */
#include "Platform/Base/Strings.h"

#include <cstring>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"

namespace platform {
namespace {

// Byte 0x80 maps here and 0xFF to U+DCFF. Lower bytes need no escape, as each decodes as itself.
constexpr char32_t kEscapeBase = 0xDC80;

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// byte does not start a valid, shortest-form sequence.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& out)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t length;
    char32_t value;
    // The smallest value that needs this length. Without the check C0 80 would decode to 0 and
    // narrow to the single byte 00, breaking the round trip.
    char32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // Surrogates never come from UTF-8: an encoded surrogate is treated as
    // invalid bytes, so that it cannot collide with the escapes.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}


// Covers only ASCII and Latin-1 letters, whose two cases lie 0x20 apart. The multiplication and
// division signs, 0xD7 and 0xF7, sit inside the letter ranges and are left out. One unit stays one
// unit, so text never changes length.
char16_t FoldCase(char16_t c, bool upper)
{
    const bool isLower = (c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    const bool isUpper = (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
    if (upper && isLower) return static_cast<char16_t>(c - 0x20);
    if (!upper && isUpper) return static_cast<char16_t>(c + 0x20);
    return c;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string Widen(std::string_view ansi)
{
    std::u16string out;
    out.reserve(ansi.size());
    for (size_t i = 0; i < ansi.size();) {
        char32_t c;
        const size_t length = DecodeUtf8(ansi, i, c);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next byte and a valid
            // sequence after a broken one is still found.
            out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(ansi[i]) - 0x80));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten bits DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

std::string Narrow(std::u16string_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        // An escaped byte (U+DC80..U+DCFF) goes back to the byte it came from.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - kEscapeBase + 0x80));
            continue;
        }
        // The pair is consumed whole, so a low half between DC80 and DCFF is not mistaken for an
        // escaped byte. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            out.push_back('?');  // a lone surrogate has no UTF-8 form
            continue;
        }
        AppendUtf8(out, c);
    }
    return out;
}

size_t WideLength(const WCHAR* text)
{
    if (text == nullptr) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// The first differing unit decides, and a text that is a prefix of the other sorts first. Folding
// goes to lower case, which affects order: '_' (0x5F) comes before every letter.
int WideCompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldCase(a[i], false);
        const char16_t y = FoldCase(b[i], false);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::u16string WideUpper(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out) c = FoldCase(c, true);
    return out;
}

std::u16string WideLower(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out) c = FoldCase(c, false);
    return out;
}

}  // namespace platform

// The code page and flags are ignored: input is always read as UTF-8. A negative length takes in
// the terminator and the result counts it, so "abc" with -1 gives 4; with an explicit length no
// terminator is added.
int MultiByteToWideChar(UINT, DWORD, LPCSTR input, int inputBytes, LPWSTR output, int outputChars)
{
    if (input == nullptr || inputBytes == 0 || outputChars < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t bytes = inputBytes < 0 ? std::strlen(input) + 1 : static_cast<size_t>(inputBytes);
    const std::u16string wide = platform::Widen(std::string_view(input, bytes));
    // A size of 0 only asks for the length needed, and output is not touched.
    if (outputChars == 0) return static_cast<int>(wide.size());
    if (wide.size() > static_cast<size_t>(outputChars)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(output, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR input, int inputChars, LPSTR output, int outputBytes, LPCSTR, BOOL* usedDefaultChar)
{
    if (usedDefaultChar != nullptr) *usedDefaultChar = FALSE;
    if (input == nullptr || inputChars == 0 || outputBytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The input is counted in UTF-16 units but the result in bytes, and the two can differ: U+20AC
    // is one unit and three bytes.
    const size_t chars = inputChars < 0 ? platform::WideLength(input) + 1 : static_cast<size_t>(inputChars);
    const std::string narrow = platform::Narrow(std::u16string_view(input, chars));
    if (outputBytes == 0) return static_cast<int>(narrow.size());
    if (narrow.size() > static_cast<size_t>(outputBytes)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(output, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

int lstrlenW(LPCWSTR text) { return static_cast<int>(platform::WideLength(text)); }

// Null compares as an empty string, so null and "" are equal.
int lstrcmpiW(LPCWSTR a, LPCWSTR b)
{
    return platform::WideCompareNoCase(a ? std::u16string_view(a) : std::u16string_view(),
                                       b ? std::u16string_view(b) : std::u16string_view());
}

// Compares raw unit values without locale rules, so "B" (0x42) sorts before "a" (0x61). Null again
// counts as empty.
int lstrcmpW(LPCWSTR a, LPCWSTR b)
{
    const std::u16string_view x = a ? std::u16string_view(a) : std::u16string_view();
    const std::u16string_view y = b ? std::u16string_view(b) : std::u16string_view();
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}
