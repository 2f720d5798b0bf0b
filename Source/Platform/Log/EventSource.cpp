// Event sources: a handle that names a source and its log, and the records that
// ReportEventW appends through it.
#include <memory>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Handles.h"
#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"
#include "Platform/Log/EventLog.h"
#include "Platform/Log/EventLogFile.h"
#include "Platform/Log/EventRecordFormat.h"

namespace platform {
namespace {

// What an event source handle stands for; report does not change it, so one handle serves for many
// records.
class EventSource : public KernelObject {
public:
    explicit EventSource(std::u16string name) : name_(std::move(name)), file_(LogOfSource(name_)) {}

    DWORD report(WORD type, WORD category, DWORD eventId, WORD count, LPCWSTR* strings) const
    {
        EventRecord record;
        record.time = EventRecordFormat::Now();
        record.source = Narrow(name_);
        record.type = type;
        record.category = category;
        record.eventId = eventId;
        // A null entry becomes an empty string, so the strings after it keep their insert numbers.
        for (WORD i = 0; i < count; ++i) {
            const LPCWSTR text = strings[i];
            record.strings.emplace_back(text == nullptr ? u"" : std::u16string(text, WideLength(text)));
        }
        return file_.append(EventRecordFormat::Format(record));
    }

private:
    // Must stay declared before file_: members are initialised in this order, and file_ is built
    // from name_.
    std::u16string name_;
    EventLogFile file_;
};

}  // namespace
}  // namespace platform

// The server name is ignored, so records go to the log on this computer. A null or empty source
// name is refused.
HANDLE RegisterEventSourceW(LPCWSTR /*serverName*/, LPCWSTR sourceName)
{
    if (sourceName == nullptr || *sourceName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto source = std::make_shared<platform::EventSource>(std::u16string(sourceName, platform::WideLength(sourceName)));
    SetLastError(ERROR_SUCCESS);
    return platform::InsertHandle(std::move(source));
}

BOOL DeregisterEventSourceW(HANDLE eventLog)
{
    // Checked first so that a handle of another kind is refused here instead of being closed.
    if (!platform::LookupHandleAs<platform::EventSource>(eventLog)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(eventLog);
}

// The user SID and the raw data are accepted but not recorded.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID /*userSid*/, WORD numStrings,
                  DWORD /*dataSize*/, LPCWSTR* strings, LPVOID /*rawData*/)
{
    const auto source = platform::LookupHandleAs<platform::EventSource>(eventLog);
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null array is allowed as long as the count is zero.
    if (numStrings > 0 && strings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD error = source->report(type, category, eventId, numStrings, strings);
    // Set on success too, where it clears an earlier error.
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}
