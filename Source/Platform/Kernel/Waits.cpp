// WaitForSingleObject and WaitForMultipleObjects over the handle table.
#include "Platform/Kernel/Waits.h"

#include <algorithm>
#include <memory>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Waitable.h"

namespace {

DWORD Failed(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const auto object = platform::LookupHandleAs<platform::Waitable>(handle);
    if (!object) return Failed(ERROR_INVALID_HANDLE);
    platform::Waitable* objects[1] = {object.get()};
    return platform::WaitForObjects(objects, 1, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return Failed(ERROR_INVALID_PARAMETER);
    // The references keep every object alive for the whole wait, also when
    // another thread closes a handle meanwhile.
    std::shared_ptr<platform::Waitable> held[MAXIMUM_WAIT_OBJECTS];
    platform::Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        held[i] = platform::LookupHandleAs<platform::Waitable>(handles[i]);
        if (!held[i]) return Failed(ERROR_INVALID_HANDLE);
        objects[i] = held[i].get();
    }
    if (waitAll) {
        // One object twice cannot be acquired twice in one step.
        platform::Waitable* sorted[MAXIMUM_WAIT_OBJECTS];
        std::copy(objects, objects + count, sorted);
        std::sort(sorted, sorted + count);
        if (std::adjacent_find(sorted, sorted + count) != sorted + count) return Failed(ERROR_INVALID_PARAMETER);
    }
    return platform::WaitForObjects(objects, count, waitAll != FALSE, milliseconds);
}
