// The in-process server ubraconsole: its module with the classes About and
// ComponentData (Component is made only by ComponentData), the type library,
// and the entry points.
#include "About.h"
#include "ComponentData.h"
#include "ModuleResources.h"
#include "SharedRoutines.h"

namespace {

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_About, ubraconsole::About)
OBJECT_ENTRY(CLSID_ComponentData, ubraconsole::ComponentData)
END_OBJECT_MAP()

const platform::InterfaceInfo kNoInterfaces[1] = {};

// UBRACONSOLELib: its coclasses' interfaces are the console's, which it does
// not marshal, so the library names none of them.
const platform::TypeLibInfo kTypeLibrary{u"UBRACONSOLELib",
                                         platform::MakeGuid("{43120492-D34D-46FA-807C-EB4213E37D4E}"),
                                         1,
                                         0,
                                         u"ubraconsole 1.0 Type Library",
                                         kNoInterfaces,
                                         0};

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        ubraconsole::SetModuleInstance(instance);
        _Module.Init(ObjectMap, instance, &kTypeLibrary);
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        FreeMessageLibrary();
        _Module.Term();
    }
    return TRUE;
}

UBRA_COM_DLL_EXPORTS(_Module)
