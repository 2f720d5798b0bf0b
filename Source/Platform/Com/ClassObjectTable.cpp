/*
 * Keeps the process's list of registered class objects and puts the COM registration calls on top
 * of it. A registration stores an entry with its own reference and returns a cookie; revoking by
 * that cookie removes the entry and hands the reference back for release. One mutex guards the
 * list, while the publisher is called outside it. Lookups from this process and from others share
 * one search, which differs in how it treats suspended entries.
 */
#include "Platform/Com/ClassObjectTable.h"

#include <atomic>

namespace {

std::atomic<platform::ClassPublisher> g_publisher{nullptr};
constexpr DWORD kExternalContexts = CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

}  // namespace

namespace platform {

ClassObjectTable& ClassObjectTable::Instance()
{
    // Never destroyed: class objects may still be revoked while the process ends.
    static ClassObjectTable* table = new ClassObjectTable;
    return *table;
}

HRESULT ClassObjectTable::Register(REFCLSID clsid, IUnknown* object, DWORD clsContext, DWORD flags, DWORD* cookie)
{
    if (!object || !cookie) return E_INVALIDARG;
    *cookie = 0;
    constexpr DWORD servers = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    if ((clsContext & servers) == 0) return E_INVALIDARG;
    // A multiple-use local server is also this process's in-process server.
    if ((flags & REGCLS_MULTIPLEUSE) && (clsContext & CLSCTX_LOCAL_SERVER)) clsContext |= CLSCTX_INPROC_SERVER;
    object->AddRef();
    std::lock_guard<std::mutex> guard(lock_);
    // Zero is never assigned, because it is what a failed registration leaves in the cookie: after
    // 0xFFFFFFFF the counter goes on with 1.
    const DWORD assigned = nextCookie_++;
    if (nextCookie_ == 0) nextCookie_ = 1;
    entries_.push_back({assigned, clsid, object, clsContext, flags, (flags & REGCLS_SUSPENDED) != 0, false});
    *cookie = assigned;
    return S_OK;
}

// Ownership of the table's reference moves to the caller. The context reported is the stored one,
// including an in-process bit that Register added.
IUnknown* ClassObjectTable::Revoke(DWORD cookie, CLSID* clsid, DWORD* clsContext)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->cookie == cookie) {
            IUnknown* object = it->object;
            if (clsid) *clsid = it->clsid;
            if (clsContext) *clsContext = it->clsContext;
            entries_.erase(it);
            return object;
        }
    }
    return nullptr;
}

IUnknown* ClassObjectTable::Find(REFCLSID clsid, DWORD clsContext, bool external)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (Entry& entry : entries_) {
        if (entry.clsid != clsid || (entry.clsContext & clsContext) == 0) continue;
        if (external && entry.suspended) continue;
        // REGCLS_SINGLEUSE is 0 and can't be tested as a bit, so single use means that neither
        // multiple-use flag is set. Such an entry is handed out once, whether to this process or
        // to another.
        const bool singleUse = (entry.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0;
        if (singleUse && entry.used) continue;
        entry.used = true;
        // Added under the lock: otherwise a concurrent revoke could release the last reference
        // before the caller has its own.
        entry.object->AddRef();
        return entry.object;
    }
    return nullptr;
}

void ClassObjectTable::SetSuspended(bool suspended)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Applies to the entries present now, whatever flags they were registered with; later
    // registrations follow their own REGCLS_SUSPENDED flag.
    for (Entry& entry : entries_) entry.suspended = suspended;
}

size_t ClassObjectTable::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

}  // namespace platform

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext, DWORD flags, LPDWORD cookie)
{
    if (!platform::ComUsableOnThisThread()) return CO_E_NOTINITIALIZED;
    const HRESULT hr = platform::ClassObjectTable::Instance().Register(clsid, classObject, clsContext, flags, cookie);
    if (SUCCEEDED(hr) && (clsContext & kExternalContexts)) {
        // Published after the entry is in the table, so that a request arriving at once can find
        // it.
        if (platform::ClassPublisher publisher = g_publisher.load()) publisher(clsid, true);
    }
    return hr;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    CLSID clsid{};
    DWORD clsContext = 0;
    // The entry leaves the table before the publisher hears of it, so lookups stop finding it
    // first.
    IUnknown* object = platform::ClassObjectTable::Instance().Revoke(cookie, &clsid, &clsContext);
    if (!object) return CO_E_OBJNOTREG;
    if (clsContext & kExternalContexts) {
        if (platform::ClassPublisher publisher = g_publisher.load()) publisher(clsid, false);
    }
    // Released outside the table's lock: a singleton factory tears its object
    // down here, and that may call COM again.
    object->Release();
    return S_OK;
}

HRESULT CoResumeClassObjects()
{
    platform::ClassObjectTable::Instance().SetSuspended(false);
    return S_OK;
}

HRESULT CoSuspendClassObjects()
{
    platform::ClassObjectTable::Instance().SetSuspended(true);
    return S_OK;
}

IUnknown* platform::FindClassObjectForExternalActivation(REFCLSID clsid, DWORD clsContext)
{
    // Masking keeps in-process registrations out of reach: a request with 0x5 searches for 0x4,
    // and one with 0x1 matches nothing.
    return ClassObjectTable::Instance().Find(clsid, clsContext & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER), true);
}

void platform::SetClassPublisher(ClassPublisher publisher) { g_publisher.store(publisher); }

size_t platform::RegisteredClassObjectCount() { return ClassObjectTable::Instance().Count(); }
