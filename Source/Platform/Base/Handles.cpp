/*
 * Maps handle numbers to shared kernel objects in one table guarded by one mutex. Each handle owns
 * a reference to its object, and a separate count per object tells when its last handle goes.
 * Closing takes the entry out under the lock, then notifies the object after the lock is released.
 */
#include "Platform/Base/Handles.h"

#include <mutex>
#include <unordered_map>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"

namespace platform {
namespace {

struct Entry {
    std::shared_ptr<KernelObject> object;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // How many open handles name each object, so that the last close is known.
    std::unordered_map<KernelObject*, size_t> handleCounts;
    uintptr_t next = 4;
};

Table& TheTable()
{
    static Table* table = new Table();  // never destroyed: handles may be closed during exit
    return *table;
}

// The caller must hold the table lock. Values run 4, 8, 12 and so on, and wrap back to 4 before
// INTPTR_MAX, so neither null nor INVALID_HANDLE_VALUE comes out. After a wrap the loop steps over
// values that are still open.
HANDLE InsertLocked(Table& t, std::shared_ptr<KernelObject> object)
{
    uintptr_t value;
    do {
        value = t.next;
        t.next += 4;
        if (t.next >= static_cast<uintptr_t>(INTPTR_MAX) - 8) t.next = 4;
    } while (t.entries.count(value) != 0);
    ++t.handleCounts[object.get()];
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    if (!object) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return InsertLocked(t, std::move(object));
}

// The returned reference keeps the object alive even if another thread closes the handle straight
// afterwards.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.entries.end() ? nullptr : it->second;
}

HANDLE DuplicateObjectHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.entries.end()) return nullptr;
    // Lookup and insertion share one lock, so the source handle cannot be closed between them.
    return InsertLocked(t, it->second);
}

bool RemoveHandle(HANDLE handle)
{
    // Declared outside the locked block so that a destructor run by dropping this reference also
    // happens without the lock.
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        Table& t = TheTable();
        std::lock_guard<std::mutex> guard(t.lock);
        const auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.entries.end()) return false;
        object = std::move(it->second);
        t.entries.erase(it);
        const auto count = t.handleCounts.find(object.get());
        // With handles 4 and 8 on one object the count is 2: closing 4 leaves 1, and closing 8
        // reaches 0 and triggers the notification.
        if (--count->second == 0) {
            t.handleCounts.erase(count);
            last = true;
        }
    }
    // Outside the table lock: closing may wake waiters or join nothing, but
    // must never call back into the table while holding it.
    if (last) object->OnLastHandleClosed();
    return true;
}

size_t LiveHandleCount()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.entries.size();
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle)
{
    if (!platform::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
