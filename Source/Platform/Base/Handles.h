// The process-wide handle table. Every kernel object and open file is an entry;
// HANDLE values are small non-zero numbers, never reused while the process
// runs wrapped around, and INVALID_HANDLE_VALUE is never handed out.
#pragma once

#include <memory>

#include "Platform/Base/ScopedHandle.h"
#include "Platform/Base/Types.h"

namespace platform {

// Base of everything a HANDLE can name. Concrete kinds (events, threads,
// files, ...) derive from it in their own concern.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once when the last handle to the object is closed (the object
    // itself may live on while other owners hold it).
    virtual void OnLastHandleClosed() {}
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// A second handle to the same object (DuplicateHandle within the process).
HANDLE DuplicateObjectHandle(HANDLE handle);
// Removes the entry; false when the handle is not open.
bool RemoveHandle(HANDLE handle);
// Open handles of this process, for tests that end with none left.
size_t LiveHandleCount();

}  // namespace platform

// Closes any handle of the table; ERROR_INVALID_HANDLE for one that is not open.
BOOL CloseHandle(HANDLE handle);

namespace platform {

// A handle of the table: closed with CloseHandle. Files answer
// INVALID_HANDLE_VALUE where other kinds answer null; neither is closed.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() noexcept { return nullptr; }
    static bool IsValid(Handle handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) noexcept { CloseHandle(handle); }
};
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;

}  // namespace platform
