#include "Kernel/Watchdog/Watchdog/ProgramStrings.h"

#include "Kernel/Watchdog/Watchdog/Watchdog.h"

namespace {

struct StringResource {
    UINT id;
    const WCHAR* text;
};

constexpr StringResource kStrings[] = {
    {IDS_SERVICENAME, u"ubrasvc"},
};

}  // namespace

int LoadResourceString(UINT id, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    for (const StringResource& entry : kStrings) {
        if (entry.id != id) continue;
        int length = 0;
        while (entry.text[length] && length < size - 1) {
            buffer[length] = entry.text[length];
            ++length;
        }
        buffer[length] = 0;
        return length;
    }
    return 0;
}
