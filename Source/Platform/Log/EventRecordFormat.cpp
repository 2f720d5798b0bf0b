/*
 * Converts event records to single text lines and back. Format escapes each text before joining
 * the fields with TABs, so Parse can split at the raw TABs first and unescape each field
 * afterwards; the other order would split a field at a TAB it contains. EventTypeName and
 * TypeOfName must list the same names, or a written type would not be read back. The functions
 * keep no state between calls.
 */
#include "Platform/Log/EventRecordFormat.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "Platform/Base/Strings.h"

namespace platform {
namespace {

// The views point into line, which must outlive them. Empty fields are kept: "a", two TABs and "b"
// give three fields, and an empty line gives one.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Accepts plain decimal digits, with no sign or blank. The maximum is checked after each digit;
// with the limits used here, at most 0xFFFFFFFF, the next multiplication by ten cannot overflow 64
// bits.
std::optional<unsigned long long> Number(std::string_view text, unsigned long long maximum)
{
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > maximum) return std::nullopt;
    }
    return value;
}

// Names match by exact case. Other types are read as decimal numbers, which is how EventTypeName
// writes them: type 3 becomes "3" and returns as 3.
std::optional<WORD> TypeOfName(std::string_view name)
{
    static const struct {
        const char* name;
        WORD type;
    } kTypes[] = {{"SUCCESS", EVENTLOG_SUCCESS},
                  {"ERROR", EVENTLOG_ERROR_TYPE},
                  {"WARNING", EVENTLOG_WARNING_TYPE},
                  {"INFORMATION", EVENTLOG_INFORMATION_TYPE},
                  {"AUDIT_SUCCESS", EVENTLOG_AUDIT_SUCCESS},
                  {"AUDIT_FAILURE", EVENTLOG_AUDIT_FAILURE}};
    for (const auto& entry : kTypes) {
        if (name == entry.name) return entry.type;
    }
    const auto number = Number(name, 0xFFFF);
    if (!number) return std::nullopt;
    return static_cast<WORD>(*number);
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EventTypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_SUCCESS: return "SUCCESS";
    case EVENTLOG_ERROR_TYPE: return "ERROR";
    case EVENTLOG_WARNING_TYPE: return "WARNING";
    case EVENTLOG_INFORMATION_TYPE: return "INFORMATION";
    case EVENTLOG_AUDIT_SUCCESS: return "AUDIT_SUCCESS";
    case EVENTLOG_AUDIT_FAILURE: return "AUDIT_FAILURE";
    default: return std::to_string(type);
    }
}

std::string EventRecordFormat::Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Plain char may be signed, and then UTF-8 bytes from 0x80 up would be negative and count
        // as below 0x20. As unsigned bytes they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                out += hex;
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

// Reverses Escape in one pass and keeps what it does not recognise: an unknown escape stays with
// its backslash, and so does a lone backslash at the end.
std::string EventRecordFormat::Unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case '\\': out.push_back('\\'); break;
        case 't': out.push_back('\t'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 'x':
            // Here i stands on the 'x', so both digits must lie within the text. "\x1B" becomes
            // one byte; "\x1" has one digit short, falls through and stays as written.
            if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
                i += 2;
                break;
            }
            [[fallthrough]];
        default:
            out.push_back('\\');
            out.push_back(next);
        }
    }
    return out;
}

std::string EventRecordFormat::Format(const EventRecord& record)
{
    std::string line = Escape(record.time);
    line += '\t' + Escape(record.source);
    line += '\t' + EventTypeName(record.type);
    line += '\t' + std::to_string(record.category);
    // The id is written in decimal because Parse reads no other base.
    line += '\t' + std::to_string(record.eventId);
    for (const auto& text : record.strings) line += '\t' + Escape(Narrow(text));
    line += '\n';
    return line;
}

// A record without strings has exactly five fields. An empty time is refused, an empty source is
// not.
std::optional<EventRecord> EventRecordFormat::Parse(std::string_view line)
{
    const auto fields = SplitTabs(line);
    if (fields.size() < 5) return std::nullopt;
    EventRecord record;
    record.time = Unescape(fields[0]);
    record.source = Unescape(fields[1]);
    const auto type = TypeOfName(fields[2]);
    const auto category = Number(fields[3], 0xFFFF);
    const auto eventId = Number(fields[4], 0xFFFFFFFFull);
    // Number has already bounded both values, so the casts below lose nothing.
    if (!type || !category || !eventId || record.time.empty()) return std::nullopt;
    record.type = *type;
    record.category = static_cast<WORD>(*category);
    record.eventId = static_cast<DWORD>(*eventId);
    for (size_t i = 5; i < fields.size(); ++i) record.strings.push_back(Widen(Unescape(fields[i])));
    return record;
}

// UTC with milliseconds cut, not rounded: 987654321 nanoseconds give ".987Z".
std::string EventRecordFormat::Now()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts {};
    ::gmtime_r(&now.tv_sec, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
    return text;
}

}  // namespace platform
