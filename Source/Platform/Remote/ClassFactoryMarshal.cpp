// IClassFactory across processes: what activation hands back is a class
// object in the server, whose CreateInstance answers with a pointer of the
// interface asked for.
#include "Platform/Remote/MarshalRegistry.h"

namespace platform::remote {
namespace {

// The caller's side of a class object. It keeps no reference count of its own: the IUnknown
// methods all go to the manager.
class ClassFactoryProxy final : public IClassFactory, public InterfaceProxy {
public:
    explicit ClassFactoryProxy(ProxyManager* manager) : manager_(manager) {}
    IUnknown* unknown() override { return static_cast<IClassFactory*>(this); }
    HRESULT QueryInterface(REFIID iid, void** object) override { return ProxyQueryInterface(manager_, iid, object); }
    ULONG AddRef() override { return ProxyAddRef(manager_); }
    ULONG Release() override { return ProxyRelease(manager_); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Methods are numbered by vtable slot: IUnknown takes 0 to 2, CreateInstance 3 and
        // LockServer 4. Invoke must use the same numbers.
        ProxyCall call(manager_, IID_IClassFactory, 3);
        call.in().guid(iid);
        const HRESULT hr = call.invoke();
        // Without a reply there is nothing to decode, so the failure of the call itself is
        // returned.
        if (!call.replied()) return hr;
        const HRESULT unmarshalled = call.out().iface(iid, object);
        // A failure to unmarshal outranks the server's result. Should finish fail after a pointer
        // was decoded, that pointer is released below, so the caller gets null with a failure.
        const HRESULT finished = call.finish(FAILED(unmarshalled) ? unmarshalled : hr);
        if (FAILED(finished) && *object) {
            static_cast<IUnknown*>(*object)->Release();
            *object = nullptr;
        }
        return finished;
    }

    HRESULT LockServer(BOOL lock) override
    {
        ProxyCall call(manager_, IID_IClassFactory, 4);
        call.in().scalar(lock);
        const HRESULT hr = call.invoke();
        return call.replied() ? call.finish(hr) : hr;
    }

private:
    ProxyManager* manager_;
};

InterfaceProxy* MakeProxy(ProxyManager* manager) { return new ClassFactoryProxy(manager); }

// The return value says whether the arguments decoded; the factory's own answer travels in result.
// Arguments that fail to decode do not reach the factory.
HRESULT Invoke(IUnknown* object, ULONG method, Reader& in, Writer& out, HRESULT* result)
{
    auto* factory = static_cast<IClassFactory*>(object);
    if (method == 3) {
        IID iid{};
        in.guid(iid);
        if (FAILED(in.finish())) return in.status();
        IUnknown* made = nullptr;
        *result = factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&made));
        // A failed creation still writes a null pointer, because the proxy reads an interface from
        // every reply.
        out.iface(SUCCEEDED(*result) ? made : nullptr, iid);
        // The reference from CreateInstance belongs to this function and is dropped only after the
        // pointer has been written.
        if (made) made->Release();
        return S_OK;
    }
    BOOL lock = FALSE;
    in.scalar(lock);
    if (FAILED(in.finish())) return in.status();
    *result = factory->LockServer(lock);
    return S_OK;
}

const InterfaceMarshaller kEntries[] = {{&IID_IClassFactory, u"IClassFactory", 5, MakeProxy, Invoke}};
const MarshalTable kTable = {kEntries, 1};

}  // namespace

IProxyStubFactory* ClassFactoryMarshaller()
{
    static const MarshalTable* const tables[] = {&kTable};
    // Built once, on the first call, and shared by later callers; the tables are static so that
    // they outlive it.
    static IProxyStubFactory* factory = MakeProxyStubFactory(tables, 1);
    return factory;
}

}  // namespace platform::remote
