/*
 * Finds the marshalling factory of an interface and keeps those it loads. factoryFor tries the
 * built-in one, then the map, then the registry. The class is loaded with lock_ released, so
 * threads may load the same factory at once.
 */
#include "Platform/Remote/MarshalRegistry.h"

#include "Platform/Base/Guid.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/ComRegistry.h"

namespace platform::remote {

MarshalRegistry& MarshalRegistry::Instance()
{
    static MarshalRegistry* registry = new MarshalRegistry;
    return *registry;
}

IProxyStubFactory* MarshalRegistry::factoryFor(REFIID iid)
{
    if (iid == IID_IClassFactory) return ClassFactoryMarshaller();
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = factories_.find(iid);
        if (it != factories_.end()) return it->second;
    }
    std::u16string text;
    CLSID psClsid{};
    if (!ReadClassesRootString(u"Interface\\" + GuidToString(iid) + u"\\ProxyStubClsid32", nullptr, text) ||
        !ParseGuid(text, psClsid))
        return nullptr;
    IProxyStubFactory* factory = nullptr;
    if (FAILED(CoGetClassObject(psClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IProxyStubFactory,
                                reinterpret_cast<void**>(&factory))) ||
        !factory)
        return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    auto [it, added] = factories_.emplace(iid, factory);
    // Another thread stored its factory first, so this reference is given back and the stored
    // pointer returned; all callers then share one.
    if (!added) factory->Release();
    return it->second;
}

}  // namespace platform::remote
