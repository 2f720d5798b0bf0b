// The entry points of a marshal library: its proxy/stub class object (the
// factory over the tables generated from its interface definitions) and its
// registration by IID. The build writes each library's MarshalConfig.h:
// the tables (UBRA_MARSHAL_TABLES), the class (UBRA_MARSHAL_CLSID) and, for
// the automation marshaller, whose interfaces their type libraries register,
// UBRA_MARSHAL_CLASS_ONLY.
#include "Platform/Com/ComApi.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Remote/Remote.h"

#include "MarshalConfig.h"

namespace {

const platform::remote::MarshalTable* const kTables[] = {UBRA_MARSHAL_TABLES};
constexpr size_t kTableCount = sizeof kTables / sizeof kTables[0];
#ifdef UBRA_MARSHAL_CLASS_ONLY
constexpr bool kRegisterInterfaces = false;
#else
constexpr bool kRegisterInterfaces = true;
#endif

platform::remote::IProxyStubFactory* Factory()
{
    static platform::remote::IProxyStubFactory* factory = platform::remote::MakeProxyStubFactory(kTables, kTableCount);
    return factory;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (clsid != UBRA_MARSHAL_CLSID) return CLASS_E_CLASSNOTAVAILABLE;
    return Factory()->QueryInterface(iid, object);
}

// Proxies made by the library may live as long as the process.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::u16string path = platform::remote::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return E_UNEXPECTED;
    return platform::remote::RegisterProxyStubs(kTables, kTableCount, UBRA_MARSHAL_CLSID, path, kRegisterInterfaces);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return platform::remote::UnregisterProxyStubs(kTables, kTableCount, UBRA_MARSHAL_CLSID, kRegisterInterfaces);
}
