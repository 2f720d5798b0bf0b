// CoLockObjectExternal and CoDisconnectObject. Objects are keyed by their
// identity (their IUnknown); the lock table holds one reference per locked
// object however often it was locked.
#include <atomic>
#include <map>
#include <mutex>

#include "Platform/Com/ComApi.h"

namespace {

struct LockTable {
    std::mutex lock;
    std::map<IUnknown*, ULONG> counts;  // identity (holding one reference) -> locks
};

LockTable& Locks()
{
    static LockTable* table = new LockTable;
    return *table;
}

std::atomic<platform::DisconnectHandler> g_disconnectHandler{nullptr};

IUnknown* IdentityOf(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
    return identity;  // with a reference
}

}  // namespace

HRESULT CoLockObjectExternal(LPUNKNOWN object, BOOL lock, BOOL)
{
    // With no remote clients in this process yet, the last unlock always
    // releases the lock's reference, whatever lastUnlockReleases says.
    if (!object) return E_INVALIDARG;
    IUnknown* identity = IdentityOf(object);
    if (!identity) return E_INVALIDARG;
    IUnknown* release = identity;  // the reference IdentityOf took, unless kept
    bool dropTableReference = false;
    {
        LockTable& table = Locks();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.counts.find(identity);
        if (lock) {
            if (it == table.counts.end()) {
                table.counts.emplace(identity, 1);
                release = nullptr;  // the table keeps it
            } else {
                ++it->second;
            }
        } else if (it != table.counts.end() && --it->second == 0) {
            table.counts.erase(it);
            dropTableReference = true;
        }
    }
    // Outside the lock: the last reference may destroy the object, and its
    // clean-up may call COM again.
    if (dropTableReference) identity->Release();
    if (release) release->Release();
    return S_OK;
}

HRESULT CoDisconnectObject(LPUNKNOWN object, DWORD)
{
    if (!object) return E_INVALIDARG;
    IUnknown* identity = IdentityOf(object);
    if (!identity) return E_INVALIDARG;
    bool wasLocked = false;
    {
        LockTable& table = Locks();
        std::lock_guard<std::mutex> guard(table.lock);
        auto it = table.counts.find(identity);
        if (it != table.counts.end()) {
            table.counts.erase(it);
            wasLocked = true;
        }
    }
    // Remote clients are cut by the transport.
    if (platform::DisconnectHandler handler = g_disconnectHandler.load()) handler(identity);
    if (wasLocked) identity->Release();
    identity->Release();
    return S_OK;
}

void platform::SetDisconnectHandler(DisconnectHandler handler) { g_disconnectHandler.store(handler); }

size_t platform::ExternalLockCount()
{
    LockTable& table = Locks();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.counts.size();
}
