/*
 * Collects the details of one trace point through chained setters, then composes them into a
 * single line and passes it to CTracer::Write. Line breaks are replaced in each piece of text as
 * it is appended, and once more in the whole line after the system's error text has joined it.
 * Emit ends by resetting the record, so the same object can be filled again from blank.
 */
#include "Common/TraceRecord.h"

#include <algorithm>
#include <string>

#include "Common/MessageText.h"
#include "Common/Tracer.h"

namespace {

// The system's text of a record's error is cut to this many characters.
constexpr DWORD kSystemTextChars = 255;

// Line breaks become '_' from `start` on, so that a record stays one line.
void ReplaceLineBreaks(std::u16string& text, size_t start = 0)
{
    std::replace_if(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                    [](char16_t c) { return c == u'\r' || c == u'\n'; }, u'_');
}

std::u16string Decimal(long long value) { return platform::Widen(std::to_string(value)); }

}  // namespace

CTraceRecord& CTraceRecord::Reset()
{
    file.clear();
    text.clear();
    line = 0;
    level = TRACE_LEVEL_UNSET;
    code = 0;
    systemError = 0;
    facility = 0;
    outputFlags = 0;
    return *this;
}

CTraceRecord& CTraceRecord::SetLocation(const CTraceLocation& location)
{
    file = location.file;
    line = location.line;
    return *this;
}

CTraceRecord& CTraceRecord::SetCode(HRESULT value)
{
    code = value;
    // For example 0x80070005 gives facility 7, taken from bits 16 to 28.
    facility = FacilityOf(value);
    return *this;
}

CTraceRecord& CTraceRecord::SetLevel(LONG value)
{
    level = value;
    return *this;
}

CTraceRecord& CTraceRecord::SetSystemError(DWORD error)
{
    systemError = error;
    return *this;
}

CTraceRecord& CTraceRecord::SetFlags(DWORD flags)
{
    outputFlags = flags;
    return *this;
}

CTraceRecord& CTraceRecord::AppendText(const std::u16string& more)
{
    // Scanning starts at the old length, since earlier appends have already replaced the breaks
    // before it.
    size_t start = text.size();
    text += more;
    ReplaceLineBreaks(text, start);
    return *this;
}

CTraceRecord& CTraceRecord::AppendText(LPCWSTR more) { return AppendText(std::u16string(more != nullptr ? more : u"")); }

CTraceRecord& CTraceRecord::AppendNumber(DWORD number) { return AppendText(Decimal(number)); }

std::u16string CTraceRecord::ComposeLine() const
{
    std::u16string composed;
    if ((outputFlags & TRACE_SHORT) != 0) {
        composed = text;
    } else {
        composed = file + u"(" + Decimal(line) + u") " + text;
    }
    if (systemError != 0) {
        // The cast prints errors with the top bit set as negative numbers: 0x80004005 appears as
        // -2147467259.
        composed += u" System Error = " + Decimal(static_cast<LONG>(systemError)) + u" (" +
                    SystemErrorText(systemError, kSystemTextChars) + u")";
        ReplaceLineBreaks(composed);
    }
    return composed;
}

void CTraceRecord::Emit()
{
    std::u16string composed = ComposeLine();
    // traceLine only borrows the buffer of composed, which must therefore stay alive and unchanged
    // until Write returns.
    TraceLineT traceLine{outputFlags, composed.c_str(), level, static_cast<LONG>(code), facility};
    CTracer::Write(traceLine);
    Reset();
}
