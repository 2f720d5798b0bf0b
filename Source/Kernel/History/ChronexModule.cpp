// The in-process server of the scan history: its module with the one class
// and the type library, and the exported entry points.
#include "Kernel/History/Chronex.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Chronex, CChronex)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, &TypeLib_VRX4ISAChronex)
