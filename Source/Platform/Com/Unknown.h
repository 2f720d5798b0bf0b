// IUnknown and IClassFactory: the roots of every interface. Generated interface
// headers and the class library build on these.
#pragma once

#include "Platform/Base/Errors.h"
#include "Platform/Base/Guid.h"
#include "Platform/Base/Types.h"

#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define STDAPI extern "C" HRESULT
#define PURE = 0

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Interfaces are released, never deleted through.
    ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

inline constexpr IID IID_IUnknown = platform::MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = platform::MakeGuid("{00000001-0000-0000-C000-000000000046}");

template <>
struct InterfaceId<IUnknown> {
    static constexpr const IID& value = IID_IUnknown;
};
template <>
struct InterfaceId<IClassFactory> {
    static constexpr const IID& value = IID_IClassFactory;
};

// IID_PPV_ARGS(&p): the IID of *p and p as void**.
#define IID_PPV_ARGS(pp) UUIDOF(decltype(**(pp))), reinterpret_cast<void**>(pp)
