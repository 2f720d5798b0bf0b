/*
 * Keeps one shared state with a log file, an event source and default flags, and sends each line
 * to the destinations that its flags select. Init opens the log and the event source, Write
 * formats and delivers, and Uninit closes both again. All three hold the state's lock for their
 * whole run, so lines from several threads do not mix. Before Init and after Uninit, Write
 * succeeds without doing anything.
 */
#include "Common/Tracer.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "Common/CritSectionLock.h"
#include "Common/LogRotator.h"
#include "Common/LogStream.h"

namespace {

// Debugger lines are cut to this many characters.
constexpr size_t kDebugLineChars = 1024;
constexpr size_t kTimeStampChars = 64;

struct TracerState {
    CCritSection lock;
    bool initialised = false;
    std::u16string name;
    std::u16string sourceTag;
    DWORD defaultFlags = 0;
    HANDLE eventSource = nullptr;
    std::unique_ptr<CLogStream> log;
    CLogRotator rotator;

    std::u16string LogPath() const { return name + u".log"; }
};

// Made on first use, so that a module may trace from its own static
// constructors and destructors.
TracerState& State()
{
    // C++ runs this initialisation once even when several threads arrive together; the state's own
    // lock could not guard it, being part of the object that is made here.
    static TracerState state;
    return state;
}

std::u16string Format(const char* pattern, long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return platform::Widen(text);
}

bool QueryFileSize(const std::u16string& path, LONGLONG* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    *size = static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

// Rotates a full log and reopens it. When the log could not be renamed it
// still holds its lines: it is reopened for appending so that none is lost.
void RotateIfFull(TracerState& state)
{
    LONGLONG size = 0;
    std::u16string path = state.LogPath();
    // A size that cannot be read counts as not full, so the line still goes to the open log. The
    // limit 0xA00000 is 10,485,760 bytes, and a log of exactly that size is rotated.
    if (!QueryFileSize(path, &size) || size < CTracer::kRotateSize) return;
    // The stream is destroyed before Rotate, so that the tracer does not hold the file open while
    // it is renamed.
    state.log.reset();
    bool moved = state.rotator.Rotate(path);
    state.log = std::make_unique<CLogStream>(path, moved ? CLogStream::Mode::Truncate : CLogStream::Mode::Append);
}

std::u16string FileLine(DWORD flags, const std::u16string& date, const std::u16string& time,
                        const std::u16string& level, const TraceLineT& line)
{
    std::u16string text = date + u"\t" + time + u"\t" + level + u"\t";
    // The short form leaves out code and facility, so its lines have four tab-separated fields
    // instead of six.
    if ((flags & TRACE_SHORT) == 0) {
        text += Format("%lld", line.code) + u"\t" + Format("%lld", line.facility) + u"\t";
    }
    return text + line.text + u"\n";
}

std::u16string DebugLine(const std::u16string& level, const TraceLineT& line)
{
    std::u16string text;
    // Right-aligns the level in 10 columns: "ERROR" gets five spaces in front, and an empty level
    // name gets ten.
    if (level.size() < 10) text.assign(10 - level.size(), u' ');
    text += level + Format("%12lld", line.code) + Format("%5lld", line.facility) + u" " + line.text + u"\n";
    if (text.size() > kDebugLineChars) text.resize(kDebugLineChars);
    return text;
}

}  // namespace

HRESULT CTracer::Init(LPCWSTR name, DWORD defaultFlags, LPCWSTR sourceTag)
{
    TracerState& state = State();
    CCritSectionLock lock(state.lock);
    if (state.initialised) return S_OK;
    if (!state.name.empty() || !state.sourceTag.empty()) return E_UNEXPECTED;
    state.defaultFlags = defaultFlags;
    // A handle can remain from an Init that was cut short by an exception after registering; it is
    // closed before it is replaced.
    if (state.eventSource != nullptr) DeregisterEventSourceW(state.eventSource);
    // A null result does not fail Init: Write then leaves out the event log and still serves the
    // other destinations.
    state.eventSource = RegisterEventSourceW(nullptr, kEventSource);
    if (state.log) return E_UNEXPECTED;
    std::u16string logName = name != nullptr ? name : u"";
    state.log = std::make_unique<CLogStream>(logName + u".log", CLogStream::Mode::Append);
    state.sourceTag = sourceTag != nullptr ? sourceTag : u"";
    state.name = logName;
    // Set last, so that an Init that ends early leaves Write doing nothing.
    state.initialised = true;
    return S_OK;
}

HRESULT CTracer::Uninit(LPCWSTR /*sourceTag*/)
{
    TracerState& state = State();
    CCritSectionLock lock(state.lock);
    if (!state.initialised) return S_OK;
    if (state.name.empty() || state.sourceTag.empty()) return E_UNEXPECTED;
    if (state.eventSource != nullptr) {
        DeregisterEventSourceW(state.eventSource);
        state.eventSource = nullptr;
    }
    state.log.reset();
    state.name.clear();
    state.sourceTag.clear();
    state.initialised = false;
    return S_OK;
}

HRESULT CTracer::Write(const TraceLineT& line)
{
    TracerState& state = State();
    CCritSectionLock lock(state.lock);
    if (!state.initialised) return S_OK;
    if (state.name.empty() || state.sourceTag.empty()) return E_UNEXPECTED;
    // The defaults act as a main switch: with defaults of 0x20, which has no bit in 0x1F, even a
    // line flagged 0x01 is dropped.
    if ((state.defaultFlags & TRACE_DESTINATIONS) == 0) return S_OK;
    // A line's own flags replace the defaults and are not merged with them, so a line that sets
    // only TRACE_SHORT names no destination and is written nowhere.
    DWORD flags = line.outputFlags != 0 ? line.outputFlags : state.defaultFlags;
    // Works on a copy, so that a null text can be replaced without touching the caller's line; the
    // string building below needs a valid pointer.
    TraceLineT safe = line;
    if (safe.text == nullptr) safe.text = u"";

    std::u16string level = LevelName(safe.level);
    // The clock is read once for both stamps, so a line written at midnight cannot pair the old
    // date with the new time.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::u16string date = TimeStamp(u"%d/%m/%Y", now);
    std::u16string time = TimeStamp(u"%H:%M:%S", now);

    if ((flags & TRACE_TO_FILE) != 0) {
        if (!state.log) return E_UNEXPECTED;
        RotateIfFull(state);
        state.log->Write(FileLine(flags, date, time, level, safe));
    }
    if ((flags & TRACE_TO_DEBUGGER) != 0) {
        OutputDebugStringW(DebugLine(level, safe).c_str());
    }
    if ((flags & TRACE_TO_EVENTLOG) != 0 && state.eventSource != nullptr) {
        // The text is the event's single insertion string, and the line's code serves as the event
        // identifier.
        LPCWSTR strings[1] = {safe.text};
        ReportEventW(state.eventSource, EventTypeOf(safe.level), 0, static_cast<DWORD>(safe.code), nullptr, 1, 0,
                     strings, nullptr);
    }
    return S_OK;
}

std::u16string CTracer::LevelName(LONG level)
{
    if (level == -1) return u"UNKNOWN";
    if (level == 0 || level == 1) return u"INFO";
    if (level == 2 || level == 3) return u"WARNING";
    if (level >= 4 && level <= 7) return u"ERROR";
    return u"";
}

WORD CTracer::EventTypeOf(LONG level)
{
    // Unlike in LevelName, everything below 2 is information, so an unset level of -1 is named
    // "UNKNOWN" but reported as information.
    if (level < 2) return EVENTLOG_INFORMATION_TYPE;
    if (level <= 3) return EVENTLOG_WARNING_TYPE;
    if (level <= 7) return EVENTLOG_ERROR_TYPE;
    return EVENTLOG_SUCCESS;
}

std::u16string CTracer::TimeStamp(LPCWSTR pattern)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return TimeStamp(pattern, now);
}

std::u16string CTracer::TimeStamp(LPCWSTR pattern, const SYSTEMTIME& time)
{
    std::tm parts{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    parts.tm_year = time.wYear - 1900;
    parts.tm_mon = time.wMonth - 1;
    parts.tm_mday = time.wDay;
    parts.tm_hour = time.wHour;
    parts.tm_min = time.wMinute;
    parts.tm_sec = time.wSecond;
    parts.tm_wday = time.wDayOfWeek;
    // SYSTEMTIME does not tell whether summer time applies; a negative value marks that as
    // unknown.
    parts.tm_isdst = -1;
    std::string narrowPattern = platform::Narrow(pattern != nullptr ? pattern : u"");
    char text[kTimeStampChars + 1];
    size_t length = std::strftime(text, sizeof text, narrowPattern.c_str(), &parts);
    // strftime answers 0 when the result does not fit, and the buffer's contents are then
    // unspecified, so they must not be read.
    if (length == 0) return std::u16string();
    return platform::Widen(std::string_view(text, length));
}
