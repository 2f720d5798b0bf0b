// Smart pointers for COM references and task memory: CComPtr<T> holds one
// reference, CComQIPtr<T> queries for UUIDOF(T) when assigned another
// interface, CComHeapPtr<T> owns a CoTaskMemAlloc block.
#pragma once

#include <memory>
#include <utility>

#include "Platform/Base/Guid.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/Unknown.h"

// p is either null, the empty state, or stands for one reference that the destructor, Release or
// the next assignment gives back.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    // Adds a reference of its own, so the caller still owns the one it came with; a reference that
    // is being handed over goes through Attach instead.
    CComPtr(T* p) : p(p)
    {
        if (p) p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* other)
    {
        // The new object gains its reference before the old one loses its own. Assigning the
        // pointer already held takes a count of 1 to 2 and back to 1; the other order would pass
        // through 0 and destroy the object.
        if (other) other->AddRef();
        T* old = std::exchange(p, other);
        if (old) old->Release();
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old) old->Release();
        }
        return *this;
    }

    operator T*() const { return p; }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
    // The address for an [out] argument; the pointer must be empty.
    T** operator&() { return &p; }
    bool operator!() const { return p == nullptr; }

    void Release()
    {
        // The member is emptied before the call, so clean-up code that reaches this pointer again
        // finds null, and a second Release does nothing.
        if (T* old = std::exchange(p, nullptr)) old->Release();
    }
    // Takes over a reference without adding one.
    void Attach(T* other)
    {
        T* old = std::exchange(p, other);
        if (old) old->Release();
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(p, nullptr); }
    // An empty pointer still succeeds and stores null; otherwise the target receives a reference
    // that its owner must release.
    HRESULT CopyTo(T** target) const
    {
        if (!target) return E_POINTER;
        *target = p;
        if (p) p->AddRef();
        return S_OK;
    }
    // Q supplies both the IID and the pointer type, so the two cannot disagree. The reference
    // gained belongs to the caller.
    template <class Q>
    HRESULT QueryInterface(Q** target) const
    {
        if (!p) return E_POINTER;
        return p->QueryInterface(UUIDOF(Q), reinterpret_cast<void**>(target));
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL)
    {
        // Creation writes straight into p, so a reference still held there would be overwritten
        // and lost.
        Release();
        return ::CoCreateInstance(clsid, outer, context, UUIDOF(T), reinterpret_cast<void**>(&p));
    }
    // Same object identity (compares the IUnknown of both).
    bool IsEqualObject(IUnknown* other) const
    {
        // Two nulls count as equal, a null and an object do not.
        if (!p || !other) return p == nullptr && other == nullptr;
        IUnknown* a = nullptr;
        IUnknown* b = nullptr;
        // One object may expose different addresses for different interfaces, but COM requires it
        // to answer IID_IUnknown with the same pointer each time.
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
        const bool same = a == b;
        if (a) a->Release();
        if (b) b->Release();
        return same;
    }

    T* p = nullptr;
};

template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() = default;
    CComQIPtr(T* other) : CComPtr<T>(other) {}
    // The query's result is dropped: an object that lacks T leaves this pointer empty, so callers
    // test for null afterwards.
    CComQIPtr(IUnknown* other) { query(other); }
    CComQIPtr(const CComQIPtr& other) : CComPtr<T>(other.p) {}
    // When Q is T this overload drops out, and the pointer is copied without a query.
    template <class Q>
        requires(!std::is_same_v<Q, T>)
    CComQIPtr(const CComPtr<Q>& other)
    {
        query(other.p);
    }
    CComQIPtr& operator=(T* other)
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(IUnknown* other)
    {
        this->Release();
        query(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other)
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }

private:
    // Writes over p without releasing it, so p must be empty on entry; the constructors start that
    // way and the assignment calls Release first.
    void query(IUnknown* other)
    {
        if (other) other->QueryInterface(UUIDOF(T), reinterpret_cast<void**>(&this->p));
    }
};

// CComQIPtr<IUnknown> is a plain CComPtr: every interface converts to it.
template <>
class CComQIPtr<IUnknown> : public CComPtr<IUnknown> {
public:
    CComQIPtr() = default;
    // Queries rather than copies, so what is held is the object's identity pointer even if another
    // interface was passed in.
    CComQIPtr(IUnknown* other) { query(other); }
    CComQIPtr& operator=(IUnknown* other)
    {
        Release();
        query(other);
        return *this;
    }

private:
    void query(IUnknown* other)
    {
        if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&p));
    }
};

// The block has a single owner and no count, which is why copying is deleted: two owners would
// free it twice.
template <class T>
class CComHeapPtr {
public:
    CComHeapPtr() = default;
    explicit CComHeapPtr(T* block) : p(block) {}
    CComHeapPtr(const CComHeapPtr&) = delete;
    CComHeapPtr& operator=(const CComHeapPtr&) = delete;
    ~CComHeapPtr() { Free(); }

    // Counts elements, not bytes: Allocate(3) for a 4-byte T asks for 12. The previous block is
    // freed first, and the new memory is not initialised.
    bool Allocate(size_t count = 1)
    {
        Free();
        p = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
        return p != nullptr;
    }
    void Free() { CoTaskMemFree(std::exchange(p, nullptr)); }
    void Attach(T* block)
    {
        Free();
        p = block;
    }
    T* Detach() { return std::exchange(p, nullptr); }
    operator T*() const { return p; }
    T** operator&() { return &p; }

    T* p = nullptr;
};
