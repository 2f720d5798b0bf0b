// The process's global interface table. Within the process an interface
// pointer is valid on every thread (every apartment here behaves as the
// multithreaded one), so a fetch hands out the registered object itself.
#include "Platform/Com/GlobalInterfaceTable.h"

#include <map>
#include <mutex>

#include "Platform/Com/BuiltinClasses.h"
#include "Platform/Com/ComApi.h"

namespace {

// Each entry owns one reference, taken on registration and given back on revocation. lock_ guards
// the map and the counter; queries and releases on registered objects run outside it, because they
// may call back into the table and the mutex is not recursive.
class GlobalTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IGlobalInterfaceTable) return E_NOINTERFACE;
        *object = static_cast<IGlobalInterfaceTable*>(this);
        return S_OK;
    }
    // One table per process, never destroyed.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override
    {
        // Without a place for the cookie the entry could never be revoked, so this is refused
        // before any reference is taken.
        if (!cookie) return E_INVALIDARG;
        *cookie = 0;
        if (!object) return E_INVALIDARG;
        IUnknown* held = nullptr;
        // The pointer is stored as the interface it was registered for.
        if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&held))) || !held) return E_NOINTERFACE;
        std::lock_guard<std::mutex> guard(lock_);
        // Cookies count up from 1. Zero is what a failed registration stores, so the counter steps
        // over it: after 0xFFFFFFFF, next_ becomes 0 and then 1.
        DWORD assigned = next_++;
        if (next_ == 0) next_ = 1;
        // The reference gained by the query passes to the entry, so it is not released here.
        entries_[assigned] = {held, iid};
        *cookie = assigned;
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override
    {
        IUnknown* held = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            // Taken out of the entry so that it can be released after the lock is gone: a last
            // release may run a destructor that revokes cookies of its own.
            held = it->second.object;
            entries_.erase(it);
        }
        held->Release();
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override
    {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        IUnknown* held = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = entries_.find(cookie);
            if (it == entries_.end()) return E_INVALIDARG;
            held = it->second.object;
            // This extra reference keeps the object alive if another thread revokes the cookie
            // between the unlock and the query.
            held->AddRef();
        }
        // The caller may ask for another interface than the one registered; a failed query is
        // passed on as it is.
        const HRESULT hr = held->QueryInterface(iid, object);
        held->Release();
        return hr;
    }

    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return entries_.size();
    }

private:
    struct Entry {
        IUnknown* object;
        IID iid;
    };
    std::mutex lock_;
    std::map<DWORD, Entry> entries_;
    DWORD next_ = 1;
};

GlobalTable& Table()
{
    // Allocated and never deleted, so code that still runs while the process exits can use it.
    static GlobalTable* table = new GlobalTable;
    return *table;
}

// Creates nothing: each successful CreateInstance hands out the one shared table, so cookies work
// whichever instance a caller thinks it made.
class GlobalTableFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // A table shared by all callers cannot take on the identity of one outer object.
        if (outer) return CLASS_E_NOAGGREGATION;
        return Table().QueryInterface(iid, object);
    }
    // Neither factory nor table is ever destroyed, so there is nothing to keep alive.
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

IClassFactory* platform::GlobalInterfaceTableFactory()
{
    static GlobalTableFactory* factory = new GlobalTableFactory;
    return factory;
}

size_t platform::GlobalInterfaceCount() { return Table().count(); }
