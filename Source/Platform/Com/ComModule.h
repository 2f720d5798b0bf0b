// The class library's module: the lock count, the object map, the class
// factories (CComClassFactory, CComClassFactorySingleton), CComCoClass and the
// entry points of an in-process server.
//
// A server in short:
//   class CChronex : public CComObjectRootEx<CComMultiThreadModel>,
//                    public CComCoClass<CChronex, &CLSID_Chronex>,
//                    public IChronex {
//   public:
//       DECLARE_REGISTRY_RESOURCEID(101)
//       DECLARE_CLASSFACTORY_SINGLETON(CChronex)
//       BEGIN_COM_MAP(CChronex)
//           COM_INTERFACE_ENTRY(IChronex)
//       END_COM_MAP()
//       HRESULT FinalConstruct();
//       void FinalRelease();
//   };
//   CComModule _Module;
//   BEGIN_OBJECT_MAP(ObjectMap)
//       OBJECT_ENTRY(CLSID_Chronex, CChronex)
//   END_OBJECT_MAP()
//   UBRA_COM_DLL_SERVER(_Module, ObjectMap, &ChronexLibInfo)
#pragma once

#include <mutex>

#include "Platform/Base/Errors.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Registrar.h"
#include "Platform/Com/TypeLibInfo.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Modules/Modules.h"

// One class of the module.
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL doRegister);
    // Makes the class object; its argument is pfnCreateInstance.
    HRESULT (*pfnGetClassObject)(void* creator, REFIID iid, void** result);
    // Makes an instance; its first argument is the outer object.
    HRESULT (*pfnCreateInstance)(void* outer, REFIID iid, void** result);
    IUnknown* pCF;       // the cached class object
    DWORD dwRegister;    // cookie of CoRegisterClassObject
};

#define BEGIN_OBJECT_MAP(name) static _ATL_OBJMAP_ENTRY name[] = {
#define OBJECT_ENTRY(clsid, cls) \
    {&(clsid), &cls::UpdateRegistry, &cls::_ClassFactoryCreatorClass::CreateInstance, &cls::_CreatorClass::CreateInstance, nullptr, 0},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr, 0}};

class CComModule : public platform::comlib::ModuleLockTarget {
public:
    __attribute__((visibility("hidden"))) CComModule()
        : m_anchor(&platform::comlib::g_moduleAnchor)
    {
        platform::comlib::g_thisModule = this;
    }
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;
    virtual ~CComModule() = default;

    // Set-up with the object map, the module handle and the type library.
    HRESULT Init(_ATL_OBJMAP_ENTRY* objectMap, HINSTANCE instance, const platform::TypeLibInfo* typeLib = nullptr)
    {
        m_pObjMap = objectMap;
        m_hInst = instance;
        m_typeLib = typeLib;
        return S_OK;
    }
    // Releases the cached class objects (a singleton's object goes with its
    // factory).
    void Term()
    {
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            IUnknown* factory = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(m_csObjMap);
                factory = e->pCF;
                e->pCF = nullptr;
            }
            if (factory) factory->Release();
        }
    }

    LONG Lock() override { return ++m_nLockCnt; }
    LONG Unlock() override { return --m_nLockCnt; }
    LONG GetLockCount() const { return m_nLockCnt.load(); }
    // The handle given to Init, or else the module that holds this module object.
    HINSTANCE GetModuleInstance()
    {
        if (!m_hInst) {
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(m_anchor), &m_hInst);
        }
        return m_hInst;
    }
    const platform::TypeLibInfo* GetTypeLibInfo() const { return m_typeLib; }
    // The file path of this module (shared library or program).
    std::u16string GetModulePath() const { return platform::ModulePathOf(m_anchor); }

    // The class object of clsid (made on the first request and cached).
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result)
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            if (*e->pclsid != clsid) continue;
            std::lock_guard<std::recursive_mutex> guard(m_csObjMap);
            if (!e->pCF) {
                const HRESULT hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                                        reinterpret_cast<void**>(&e->pCF));
                if (FAILED(hr)) return hr;
            }
            return e->pCF->QueryInterface(iid, result);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    // Registers every class object of the map with COM (a program serving
    // its classes), and revokes them again.
    HRESULT RegisterClassObjects(DWORD clsContext, DWORD flags)
    {
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            IUnknown* factory = nullptr;
            HRESULT hr = S_OK;
            {
                std::lock_guard<std::recursive_mutex> guard(m_csObjMap);
                if (e->pCF) {
                    factory = e->pCF;
                    factory->AddRef();
                } else {
                    // Not cached: COM's reference is the only one, so revoking
                    // the class object destroys it (and a singleton's object).
                    hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                              reinterpret_cast<void**>(&factory));
                }
            }
            if (SUCCEEDED(hr)) hr = CoRegisterClassObject(*e->pclsid, factory, clsContext, flags, &e->dwRegister);
            if (factory) factory->Release();
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT RevokeClassObjects()
    {
        HRESULT result = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            if (e->dwRegister == 0) continue;
            const HRESULT hr = CoRevokeClassObject(e->dwRegister);
            e->dwRegister = 0;
            if (FAILED(hr)) result = hr;
        }
        return result;
    }

    // Runs the registrar script that the module carries as resource `id`
    // (%MODULE% is this module's path).
    HRESULT UpdateRegistryFromResource(UINT id, BOOL doRegister, const platform::RegistrarReplacements& extra = {})
    {
        return platform::RunModuleRegistrar(m_anchor, id, doRegister != FALSE, extra);
    }
    // Every class's registration (or only clsid's), then the type library.
    HRESULT RegisterServer(BOOL registerTypeLib = FALSE, const CLSID* clsid = nullptr)
    {
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            if (clsid && *clsid != *e->pclsid) continue;
            const HRESULT hr = e->pfnUpdateRegistry(TRUE);
            if (FAILED(hr)) return hr;
        }
        if (registerTypeLib && m_typeLib) return platform::RegisterTypeLibInfo(*m_typeLib, GetModulePath());
        return S_OK;
    }
    HRESULT UnregisterServer(BOOL unregisterTypeLib = FALSE, const CLSID* clsid = nullptr)
    {
        HRESULT result = S_OK;
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            if (clsid && *clsid != *e->pclsid) continue;
            const HRESULT hr = e->pfnUpdateRegistry(FALSE);
            if (FAILED(hr)) result = hr;
        }
        if (unregisterTypeLib && m_typeLib) {
            const HRESULT hr = platform::UnRegisterTypeLibInfo(*m_typeLib);
            if (FAILED(hr)) result = hr;
        }
        return result;
    }

    // The exported entry points of an in-process server.
    HRESULT DllCanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** result) { return GetClassObject(clsid, iid, result); }
    HRESULT DllRegisterServer() { return RegisterServer(TRUE); }
    HRESULT DllUnregisterServer() { return UnregisterServer(TRUE); }

protected:
    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;
    HINSTANCE m_hInst = nullptr;
    const platform::TypeLibInfo* m_typeLib = nullptr;
    std::atomic<LONG> m_nLockCnt{0};
    std::recursive_mutex m_csObjMap;
    const void* m_anchor;
};

#pragma GCC visibility push(hidden)
namespace platform::comlib {
inline CComModule* ThisComModule() { return static_cast<CComModule*>(g_thisModule); }
inline HRESULT UpdateRegistryFromResource(UINT id, BOOL doRegister)
{
    CComModule* module = ThisComModule();
    return module ? module->UpdateRegistryFromResource(id, doRegister) : E_UNEXPECTED;
}
}  // namespace platform::comlib

// The class factory of an ordinary class: each CreateInstance makes a new
// object through the class's creator.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel> {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void SetVoid(void* creator) { m_pfnCreateInstance = reinterpret_cast<Creator>(creator); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!m_pfnCreateInstance) return E_UNEXPECTED;
        return m_pfnCreateInstance(outer, iid, result);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            platform::comlib::LockThisModule();
        else
            platform::comlib::UnlockThisModule();
        return S_OK;
    }

protected:
    using Creator = HRESULT (*)(void* outer, REFIID iid, void** result);
    Creator m_pfnCreateInstance = nullptr;
};

// The factory of a singleton class: it embeds the one object, made with the
// factory (on the first request for the class object), answers every
// CreateInstance with that object (or, when its FinalConstruct failed, with
// that failure for as long as the factory lives), refuses aggregation, and
// when released disconnects the object from its clients and destroys it.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
public:
    ~CComClassFactorySingleton() { CoDisconnectObject(m_Obj.GetUnknown(), 0); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (FAILED(m_Obj.m_hResFinalConstruct)) return m_Obj.m_hResFinalConstruct;
        return m_Obj.QueryInterface(iid, result);
    }

    CComObjectGlobal<T> m_Obj;
};
#pragma GCC visibility pop

#define DECLARE_CLASSFACTORY_EX(cf) typedef CComCreator<CComObjectCached<cf>> _ClassFactoryCreatorClass;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)
// Every class refuses aggregation; the macro states it where a class says so.
#define DECLARE_NOT_AGGREGATABLE(x) typedef CComNotAggregatableCreator<x> _CreatorClass;
#define DECLARE_REGISTRY_RESOURCEID(id)                                  \
    static HRESULT UpdateRegistry(BOOL doRegister)                       \
    {                                                                    \
        return platform::comlib::UpdateRegistryFromResource(id, doRegister); \
    }
#define DECLARE_NO_REGISTRY() \
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }
#define DECLARE_PROTECT_FINAL_CONSTRUCT()

// The class-object side of a class: its CLSID, its default factory and
// creator, and typed creation in this process.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_NOT_AGGREGATABLE(T)
    static const CLSID& GetObjectCLSID() { return *pclsid; }
    template <class Q>
    static HRESULT CreateInstance(Q** result)
    {
        return T::_CreatorClass::CreateInstance(nullptr, UUIDOF(Q), reinterpret_cast<void**>(result));
    }
};

// The four exports of an in-process server, served by `module`.
#define UBRA_COM_DLL_EXPORTS(module)                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                                                                LPVOID* result)          \
    {                                                                                                  \
        return (module).DllGetClassObject(clsid, iid, result);                                         \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()                        \
    {                                                                                                  \
        return (module).DllCanUnloadNow();                                                             \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                      \
    {                                                                                                  \
        return (module).DllRegisterServer();                                                           \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                    \
    {                                                                                                  \
        return (module).DllUnregisterServer();                                                         \
    }

// An in-process server whose module is set up when the library is loaded and
// ended when it is unloaded, with the four exports. A server with a DllMain of
// its own calls Init and Term there and uses UBRA_COM_DLL_EXPORTS alone.
#define UBRA_COM_DLL_SERVER(module, objectMap, typeLib)                   \
    namespace {                                                           \
    struct UbraComModuleLifetime {                                        \
        UbraComModuleLifetime() { (module).Init(objectMap, nullptr, typeLib); } \
        ~UbraComModuleLifetime() { (module).Term(); }                     \
    } ubraComModuleLifetime;                                              \
    }                                                                     \
    UBRA_COM_DLL_EXPORTS(module)
