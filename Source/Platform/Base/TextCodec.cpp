/*
 * Converts UTF-16 text to an escaped, quoted UTF-8 form and back, and 100 ns tick counts to UTC
 * timestamps and back. To read a quoted text, QuotedEnd finds where it stops, and the bytes
 * between the quotes then go to Unquote, which checks the escapes. The functions share no state,
 * and both parsers leave their output argument untouched when they fail.
 */
#include "Platform/Base/TextCodec.h"

#include <cstdio>

#include "Platform/Base/Strings.h"
#include "Platform/Kernel/Time.h"

namespace platform::text {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns false so that a parser can record the reason and leave in one return statement; a null
// reason is allowed.
bool Fail(std::string* reason, const char* why)
{
    if (reason) *reason = why;
    return false;
}

}  // namespace

void AppendQuoted(std::string& out, std::u16string_view text)
{
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'\n': out += "\\n"; continue;
        case u'\r': out += "\\r"; continue;
        case u'\t': out += "\\t"; continue;
        default: break;
        }
        // A valid pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra ++i keeps the low half from being handled again as a lone surrogate.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (c < 0x20 || c == 0x7F || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            // Six characters and the terminator need 7 bytes, since a char16_t never takes more
            // than four hex digits.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(c));
            out += escape;
        } else {
            AppendUtf8(out, c);
        }
    }
    out.push_back('"');
}

std::string Quoted(std::u16string_view text)
{
    std::string out;
    AppendQuoted(out, text);
    return out;
}

size_t QuotedEnd(std::string_view text, size_t begin)
{
    if (begin >= text.size() || text[begin] != '"') return std::string_view::npos;
    for (size_t i = begin + 1; i < text.size(); ++i) {
        // Skipping the byte after a backslash keeps an escaped quote from ending the text: for the
        // six bytes "a\"b" the result is 6. Escapes are not checked here. Going byte by byte works
        // because UTF-8 never uses the quote or backslash value inside a multi-byte character.
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool Unquote(std::string_view body, std::u16string& out, std::string* reason)
{
    std::u16string result;
    std::string run;  // plain UTF-8 bytes waiting to be widened
    // Bytes are widened in runs, not singly, because a multi-byte UTF-8 character must reach Widen
    // whole.
    const auto flush = [&] {
        result += Widen(run);
        run.clear();
    };
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') return Fail(reason, "a double quote inside a text must be written \\\"");
        if (c != '\\') {
            run += c;
            continue;
        }
        if (++i >= body.size()) return Fail(reason, "a text ends with a lone backslash (write \\\\ for one)");
        switch (body[i]) {
        case '"': run += '"'; break;
        case '\\': run += '\\'; break;
        case 'n': run += '\n'; break;
        case 'r': run += '\r'; break;
        case 't': run += '\t'; break;
        case 'u': {
            // Here i stands on the 'u', so the last digit is at i + 4 and must still lie inside
            // the body.
            if (i + 4 >= body.size()) return Fail(reason, "\\u needs four hex digits");
            unsigned unit = 0;
            for (size_t k = i + 1; k <= i + 4; ++k) {
                const int digit = HexDigit(body[k]);
                if (digit < 0) return Fail(reason, "\\u needs four hex digits");
                unit = unit << 4 | unsigned(digit);
            }
            // The pending bytes come before this unit, so they must be widened first to keep the
            // order. The unit is then stored raw, which is how a lone surrogate survives.
            flush();
            result.push_back(char16_t(unit));
            i += 4;
            break;
        }
        default: return Fail(reason, "unknown escape in a text (use \\\\ \\\" \\n \\r \\t \\uXXXX)");
        }
    }
    flush();
    out = std::move(result);
    return true;
}

std::optional<std::string> FileTimeText(ULONGLONG ticks)
{
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts) || parts.wYear > 9999) return std::nullopt;
    char text[48];
    // SYSTEMTIME stops at milliseconds, so the seven-digit fraction comes from the ticks
    // themselves: 10000005 gives 1601-01-01T00:00:01.0000005Z.
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%07uZ", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond, static_cast<unsigned>(ticks % 10000000ull));
    return std::string(text);
}

bool ParseFileTimeText(std::string_view text, ULONGLONG& ticks)
{
    unsigned year, month, day, hour, minute, second, fraction;
    char zone = 0;
    int used = 0;
    const std::string copy(text);
    // %n is not counted in the result, hence 8 for nine arguments. Comparing its position with the
    // full length refuses anything after the Z.
    if (std::sscanf(copy.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u.%7u%c%n", &year, &month, &day, &hour, &minute, &second,
                    &fraction, &zone, &used) != 8 ||
        zone != 'Z' || static_cast<size_t>(used) != copy.size())
        return false;
    // Milliseconds stay 0 because the fraction is added to the converted ticks below.
    const SYSTEMTIME parts{static_cast<WORD>(year), static_cast<WORD>(month), 0, static_cast<WORD>(day),
                           static_cast<WORD>(hour), static_cast<WORD>(minute), static_cast<WORD>(second), 0};
    FILETIME time{};
    if (!SystemTimeToFileTime(&parts, &time)) return false;
    ticks = ((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime) + fraction;
    return true;
}

}  // namespace platform::text
