// The in-process server settingsserver: the module, its one class and its
// exports.
#include "Outside/Settings/CfgMgr.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_CfgMgr, CCfgMgr)
END_OBJECT_MAP()

UBRA_COM_DLL_SERVER(_Module, ObjectMap, &TypeLib_SettingsServerLib)
