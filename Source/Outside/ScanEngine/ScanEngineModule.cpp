// The in-process server of the anti-virus engine (class ScanEngine).
#include "ScanEngine.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ScanEngine, CScanEngine)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, &TypeLib_ScanEngineLib)
