// The in-process server ubrahttp: its module with the one class HttpFilter
// and the type library UBRAHTTPLib, its tracer, and the exported entry
// points. The module can unload once none of its objects lives.
#include "Common/ModuleLogPath.h"
#include "Common/Tracer.h"
#include "HttpFilter.h"
#include "ModuleObjects.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_HttpFilter, HttpFilter)
END_OBJECT_MAP()

namespace {

constexpr const WCHAR* kEventSourceTag = u"UBRA";
// The event log and the debugger output.
constexpr DWORD kTracerDefaults = 0x12;

struct HttpModuleLifetime {
    HttpModuleLifetime()
    {
        _Module.Init(ObjectMap, nullptr, &TypeLib_UBRAHTTPLib);
        std::u16string logName;
        // "ubrahttp": the log lands beside the module.
        if (SUCCEEDED(MakeModuleLogPath(logName, u""))) CTracer::Init(logName.c_str(), kTracerDefaults, kEventSourceTag);
    }
    ~HttpModuleLifetime()
    {
        CTracer::Uninit(kEventSourceTag);
        _Module.Term();
    }
} httpModuleLifetime;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* result)
{
    return _Module.DllGetClassObject(clsid, iid, result);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return filters::ModuleObjects() == 0 && _Module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return _Module.DllRegisterServer(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return _Module.DllUnregisterServer();
}
