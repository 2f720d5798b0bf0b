// The trace record of one failure site: filled on the stack, then emitted to
// the module's tracer.
#pragma once

#include <string>

#include "Common/TraceLine.h"
#include "Common/TraceLocation.h"

class CTraceRecord {
public:
    CTraceRecord() { Reset(); }
    virtual ~CTraceRecord() = default;

    CTraceRecord& Reset();
    CTraceRecord& SetLocation(const CTraceLocation& location);
    // The code and its facility.
    CTraceRecord& SetCode(HRESULT code);
    CTraceRecord& SetLevel(LONG level);
    CTraceRecord& SetSystemError(DWORD error);
    CTraceRecord& SetFlags(DWORD flags);
    // Line breaks become '_', so that one record stays one log line.
    CTraceRecord& AppendText(const std::u16string& text);
    CTraceRecord& AppendText(LPCWSTR text);
    CTraceRecord& AppendNumber(DWORD number);

    // The line as the tracer gets it: location and text (or the text alone in
    // the short form), then the system error and its text when one is set.
    std::u16string ComposeLine() const;
    // Hands the line to the tracer and resets the record. Never fails the site.
    void Emit();

    static WORD FacilityOf(HRESULT code) { return static_cast<WORD>((static_cast<DWORD>(code) >> 16) & 0x1FFF); }

    std::u16string file;
    LONG line;
    LONG level;
    HRESULT code;
    DWORD systemError;
    WORD facility;
    std::u16string text;
    DWORD outputFlags;
};
