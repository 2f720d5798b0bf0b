// The in-process server Updater: its module with the one class UpdaterMgr
// and the type library VRX4ISAUPDATERLib, set up when the library is loaded
// and ended when it is unloaded.
#include "UpdaterMgr.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_UpdaterMgr, CUpdaterMgr)
END_OBJECT_MAP()

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        _Module.Init(ObjectMap, instance, &TypeLib_VRX4ISAUPDATERLib);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        _Module.Term();
    }
    return TRUE;
}

UBRA_COM_DLL_EXPORTS(_Module)
