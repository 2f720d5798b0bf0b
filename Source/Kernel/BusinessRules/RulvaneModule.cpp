// The in-process server Rulvane: its module with the FTP rules class Rulvane
// and the HTTP rules class RulvaneEx, the type library VRX4ISARulvane, and
// the module's tracer "ubrabr".
#include "Common/Codes/ResultCodes.h"
#include "Common/Tracer.h"
#include "Kernel/BusinessRules/CRulvane.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Kernel/BusinessRules/RulvaneEx.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Rulvane, CRulvane)
OBJECT_ENTRY(CLSID_RulvaneEx, RulvaneEx)
END_OBJECT_MAP()

namespace {

constexpr const WCHAR* kSourceTag = u"UBRA";
constexpr DWORD kTracerDefaults = TRACE_TO_EVENTLOG;
// The buffer the module's own file name is read into, in characters.
constexpr DWORD kModuleNameChars = 780;

// Set up when the library is loaded, ended when it is unloaded. A module
// that cannot name its own file serves no class: a library load cannot fail
// here, so its classes refuse instead.
struct RulvaneModuleLifetime {
    bool usable = false;
    RulvaneModuleLifetime()
    {
        // The tracer's state is made before the module's, so that it outlives
        // every object the module ends.
        CTracer::Init(u"ubrabr", kTracerDefaults, kSourceTag);
        HMODULE self = nullptr;
        WCHAR name[kModuleNameChars] = {};
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&_Module), &self) ||
            GetModuleFileNameW(self, name, kModuleNameChars) == 0) {
            RULES_ERROR(HRESULT_FROM_WIN32(GetLastError()), u"Can't GetModuleFileName()");
            CTracer::Uninit(kSourceTag);
            return;
        }
        _Module.Init(ObjectMap, self, &TypeLib_VRX4ISARulvane);
        usable = true;
    }
    ~RulvaneModuleLifetime()
    {
        if (!usable) return;
        _Module.Term();
        CTracer::Uninit(kSourceTag);
    }
} rulvaneModuleLifetime;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* result)
{
    if (!rulvaneModuleLifetime.usable) {
        if (result) *result = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return _Module.DllGetClassObject(clsid, iid, result);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return _Module.DllCanUnloadNow(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    return rulvaneModuleLifetime.usable ? _Module.DllRegisterServer() : E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return rulvaneModuleLifetime.usable ? _Module.DllUnregisterServer() : E_FAIL;
}
