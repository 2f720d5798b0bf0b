/*
 * Answers string lookups from a fixed table in code, copying the text that matches an id into the
 * caller's buffer and cutting it to fit.
 */
#include "Kernel/Watchdog/Watchdog/ProgramStrings.h"

#include "Kernel/Watchdog/Watchdog/Watchdog.h"

namespace {

struct StringResource {
    UINT id;
    const WCHAR* text;
};

constexpr StringResource kStrings[] = {
    {IDS_SERVICENAME, u"ubrasvc"},
    {IDS_READY, u"\u0413\u043e\u0442\u043e\u0432"},
    {IDS_UPDATING, u"\u0418\u0434\u0435\u0442 \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0438\u0435..."},
};

}  // namespace

int LoadResourceString(UINT id, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    for (const StringResource& entry : kStrings) {
        if (entry.id != id) continue;
        int length = 0;
        // One place is kept for the closing zero: with a size of 4, "ubrasvc" comes out as "ubr"
        // and 3 is answered.
        while (entry.text[length] && length < size - 1) {
            buffer[length] = entry.text[length];
            ++length;
        }
        buffer[length] = 0;
        return length;
    }
    return 0;
}
