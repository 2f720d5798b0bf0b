// The object map of ubrasvc: its one class, Watchdog, whose class object is a
// singleton factory that makes the watchdog.
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/Watchdog1.h"

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_Watchdog, CWatchdog)
END_OBJECT_MAP()

_ATL_OBJMAP_ENTRY* ProgramObjectMap() { return ObjectMap; }
