// The class library's objects: reference counting with a final-construct step
// (CComObjectRootEx), the interface map (BEGIN_COM_MAP), and the object kinds
// that implement IUnknown around a class: CComObject (locks the module while
// alive), CComObjectNoLock, CComObjectCached (class factories: lock the module
// while anyone but their owner holds them) and CComObjectGlobal (singletons:
// each reference is a module lock).
//
// Everything that touches the module's lock count is compiled with hidden
// visibility, so that each shared library (each COM server) has its own copy
// bound to its own module, whatever other servers the process loads.
#pragma once

#include <atomic>
#include <climits>
#include <mutex>
#include <new>

#include "Platform/Base/Errors.h"
#include "Platform/Base/Guid.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/Unknown.h"

namespace platform::comlib {

// What the objects need of their module; CComModule implements it.
class ModuleLockTarget {
public:
    virtual LONG Lock() = 0;
    virtual LONG Unlock() = 0;

protected:
    ~ModuleLockTarget() = default;
};

}  // namespace platform::comlib

#pragma GCC visibility push(hidden)
namespace platform::comlib {

// The module object of the shared library (or program) this is compiled into.
inline ModuleLockTarget* g_thisModule = nullptr;
// An address inside this shared library: names the module to the registrar.
inline const char g_moduleAnchor = 0;

inline LONG LockThisModule() { return g_thisModule ? g_thisModule->Lock() : 1; }
inline LONG UnlockThisModule() { return g_thisModule ? g_thisModule->Unlock() : 0; }

}  // namespace platform::comlib
#pragma GCC visibility pop

// One row of an interface map: the IID and how to reach that interface from
// the object.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    IUnknown* (*cast)(void* object);
};

// Thread models: how an object guards its state.
class CComMultiThreadModel {
public:
    using AutoCriticalSection = std::recursive_mutex;
};
class CComSingleThreadModel {
public:
    struct AutoCriticalSection {
        void lock() {}
        void unlock() {}
    };
};

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}

    // The interface map's lookup: IID_IUnknown answers the first entry.
    static HRESULT InternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                          void** result)
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!entries || !entries[0].piid) return E_NOINTERFACE;
        IUnknown* found = nullptr;
        if (iid == IID_IUnknown) {
            found = entries[0].cast(object);
        } else {
            for (const _ATL_INTMAP_ENTRY* e = entries; e->piid; ++e) {
                if (*e->piid == iid) {
                    found = e->cast(object);
                    break;
                }
            }
        }
        if (!found) return E_NOINTERFACE;
        found->AddRef();
        *result = found;
        return S_OK;
    }

protected:
    std::atomic<LONG> m_dwRef{0};
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    ULONG InternalAddRef() { return static_cast<ULONG>(++m_dwRef); }
    ULONG InternalRelease() { return static_cast<ULONG>(--m_dwRef); }
    // Keeps the object alive while FinalConstruct hands out and drops
    // references to itself.
    void InternalFinalConstructAddRef() { ++m_dwRef; }
    void InternalFinalConstructRelease() { --m_dwRef; }

    // The object lock ("critical section of the COM object base"), re-entrant
    // in the multithreaded model.
    void Lock() { m_critsec.lock(); }
    void Unlock() { m_critsec.unlock(); }
    class ObjectLock {
    public:
        explicit ObjectLock(CComObjectRootEx* object) : object_(object) { object_->Lock(); }
        ~ObjectLock() { object_->Unlock(); }
        ObjectLock(const ObjectLock&) = delete;
        ObjectLock& operator=(const ObjectLock&) = delete;

    private:
        CComObjectRootEx* object_;
    };

private:
    typename ThreadModel::AutoCriticalSection m_critsec;
};

// The interface map of a class. The first entry is the object's identity.
//   BEGIN_COM_MAP(CChronex)
//       COM_INTERFACE_ENTRY(IChronex)
//   END_COM_MAP()
#define BEGIN_COM_MAP(x)                                  \
public:                                                   \
    typedef x _ComMapClass;                               \
    static const _ATL_INTMAP_ENTRY* _GetEntries()         \
    {                                                     \
        static const _ATL_INTMAP_ENTRY _entries[] = {
#define COM_INTERFACE_ENTRY_IID(iid, I)                                                           \
    {&(iid), [](void* object) -> IUnknown* {                                                      \
         return static_cast<IUnknown*>(static_cast<I*>(static_cast<_ComMapClass*>(object)));      \
     }},
#define COM_INTERFACE_ENTRY(I) COM_INTERFACE_ENTRY_IID(UUIDOF(I), I)
// I reached through the base `via` (where I is an ambiguous base, such as IUnknown).
#define COM_INTERFACE_ENTRY2(I, via)                                                                       \
    {&UUIDOF(I), [](void* object) -> IUnknown* {                                                           \
         return static_cast<IUnknown*>(static_cast<I*>(static_cast<via*>(static_cast<_ComMapClass*>(object)))); \
     }},
#define END_COM_MAP()                                                                                    \
    {nullptr, nullptr}                                                                                   \
    }                                                                                                    \
    ;                                                                                                    \
    return _entries;                                                                                     \
    }                                                                                                    \
    IUnknown* GetUnknown() { return _GetEntries()[0].cast(this); }                                       \
    HRESULT _InternalQueryInterface(REFIID iid, void** result)                                           \
    {                                                                                                    \
        return InternalQueryInterface(this, _GetEntries(), iid, result);                                 \
    }                                                                                                    \
    virtual ULONG AddRef() override = 0;                                                                 \
    virtual ULONG Release() override = 0;                                                                \
    virtual HRESULT QueryInterface(REFIID iid, void** result) override = 0;

#pragma GCC visibility push(hidden)

// A heap object of the class: locks the module from construction to
// destruction; destroyed when its last reference goes.
template <class Base>
class CComObject final : public Base {
public:
    explicit CComObject(void* = nullptr)
    {
        platform::comlib::LockThisModule();
        platform::AdjustLiveComObjects(1);
    }
    ~CComObject()
    {
        // References taken and dropped during FinalRelease must not delete again.
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
        platform::AdjustLiveComObjects(-1);
        platform::comlib::UnlockThisModule();
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID iid, void** result) override { return this->_InternalQueryInterface(iid, result); }

    // A new object with reference count 0 and its FinalConstruct run; on a
    // failed FinalConstruct the object is destroyed and the failure returned.
    static HRESULT CreateInstance(CComObject** result)
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        auto* object = new (std::nothrow) CComObject();
        if (!object) return E_OUTOFMEMORY;
        object->InternalFinalConstructAddRef();
        const HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        *result = object;
        return S_OK;
    }
};

// Like CComObject without the module lock (objects that live inside the
// module's own machinery).
template <class Base>
class CComObjectNoLock final : public Base {
public:
    explicit CComObjectNoLock(void* = nullptr) { platform::AdjustLiveComObjects(1); }
    ~CComObjectNoLock()
    {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
        platform::AdjustLiveComObjects(-1);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(REFIID iid, void** result) override { return this->_InternalQueryInterface(iid, result); }
};

// A class factory cached by its module: the module's own reference does not
// lock the module, every further one does.
template <class Base>
class CComObjectCached final : public Base {
public:
    explicit CComObjectCached(void* = nullptr) { platform::AdjustLiveComObjects(1); }
    ~CComObjectCached()
    {
        this->m_dwRef = -(0x7FFFFFFF / 2);
        this->FinalRelease();
        platform::AdjustLiveComObjects(-1);
    }
    ULONG AddRef() override
    {
        const ULONG count = this->InternalAddRef();
        if (count == 2) platform::comlib::LockThisModule();
        return count;
    }
    ULONG Release() override
    {
        const ULONG left = this->InternalRelease();
        if (left == 0)
            delete this;
        else if (left == 1)
            platform::comlib::UnlockThisModule();
        return left;
    }
    HRESULT QueryInterface(REFIID iid, void** result) override { return this->_InternalQueryInterface(iid, result); }
};

// The one object of a singleton class, embedded in its factory: constructed
// (FinalConstruct run, its result kept) with the factory, destroyed with it.
// Its references are module locks.
template <class Base>
class CComObjectGlobal final : public Base {
public:
    explicit CComObjectGlobal(void* = nullptr)
    {
        platform::AdjustLiveComObjects(1);
        m_hResFinalConstruct = this->FinalConstruct();
    }
    ~CComObjectGlobal()
    {
        this->FinalRelease();
        platform::AdjustLiveComObjects(-1);
    }
    ULONG AddRef() override { return static_cast<ULONG>(platform::comlib::LockThisModule()); }
    ULONG Release() override { return static_cast<ULONG>(platform::comlib::UnlockThisModule()); }
    HRESULT QueryInterface(REFIID iid, void** result) override { return this->_InternalQueryInterface(iid, result); }

    HRESULT m_hResFinalConstruct = S_OK;
};

// Creates an object of kind T (one of the above), runs its FinalConstruct and
// queries it for iid. `pv` is handed to SetVoid (a factory's creator).
template <class T>
class CComCreator {
public:
    static HRESULT CreateInstance(void* pv, REFIID iid, void** result)
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        auto* object = new (std::nothrow) T(pv);
        if (!object) return E_OUTOFMEMORY;
        object->SetVoid(pv);
        object->InternalFinalConstructAddRef();
        HRESULT hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, result);
        if (FAILED(hr)) delete object;
        return hr;
    }
};

// The creator of a class that refuses aggregation: an outer object gives
// CLASS_E_NOAGGREGATION. (The class library supports no aggregation at all.)
template <class T>
class CComNotAggregatableCreator {
public:
    static HRESULT CreateInstance(void* outer, REFIID iid, void** result)
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return CComCreator<CComObject<T>>::CreateInstance(nullptr, iid, result);
    }
};

#pragma GCC visibility pop
