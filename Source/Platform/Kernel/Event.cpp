/*
 * Implements events as SignalObjects named by handles: creation inserts a new object, and setting
 * or resetting looks it up again and changes its signal.
 */
#include <memory>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Kernel/Events.h"
#include "Platform/Kernel/Waitable.h"

namespace platform {
namespace {

class Event : public SignalObject {
public:
    using SignalObject::SignalObject;
};

std::shared_ptr<Event> FindEvent(HANDLE handle)
{
    auto event = LookupHandleAs<Event>(handle);
    if (!event) SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

}  // namespace
}  // namespace platform

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    // An empty name counts as no name.
    if (name != nullptr && name[0] != u'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HANDLE handle = platform::InsertHandle(std::make_shared<platform::Event>(manualReset != FALSE, initialState != FALSE));
    // Set after the insertion, so that the caller reads success whatever the last error was
    // before.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL SetEvent(HANDLE event)
{
    const auto object = platform::FindEvent(event);
    if (!object) return FALSE;
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    const auto object = platform::FindEvent(event);
    if (!object) return FALSE;
    object->Reset();
    return TRUE;
}
