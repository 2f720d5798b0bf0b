// The in-process server ubraftp: its module with the one class FtpFilter and
// the type library UBRAFTPLib, its tracer, and the exported entry points.
// The module can unload once none of its objects lives.
#include "Common/ModuleLogPath.h"
#include "Common/Tracer.h"
#include "FtpFilter.h"
#include "ModuleObjects.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_FtpFilter, FtpFilter)
END_OBJECT_MAP()

namespace {

constexpr const WCHAR* kEventSourceTag = u"UBRA";
// The event log.
constexpr DWORD kTracerDefaults = 0x02;

struct FtpModuleLifetime {
    FtpModuleLifetime()
    {
        _Module.Init(ObjectMap, nullptr, &TypeLib_UBRAFTPLib);
        // "ubraftp.log", beside the program that loaded the filter.
        std::u16string logName;
        if (SUCCEEDED(MakeModuleLogPath(logName, u""))) {
            const size_t folder = logName.find_last_of(u'/');
            logName.erase(folder == std::u16string::npos ? 0 : folder + 1);
        }
        logName += u"ubraftp";
        CTracer::Init(logName.c_str(), kTracerDefaults, kEventSourceTag);
    }
    ~FtpModuleLifetime()
    {
        _Module.Term();
        CTracer::Uninit(kEventSourceTag);
    }
} ftpModuleLifetime;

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
