// The object map of ubrasvc: its one class, Watchdog, whose class object is a
// singleton factory that makes the watchdog. The watchdog's entry,
//     OBJECT_ENTRY(CLSID_Watchdog, CWatchdog)
// joins this map together with the class; until then the program serves no
// class, and its registration script still writes the class's keys.
#include "Interfaces/Watchdog.h"
#include "Kernel/Watchdog/Watchdog/Watchdog.h"

BEGIN_OBJECT_MAP(ObjectMap)
END_OBJECT_MAP()

_ATL_OBJMAP_ENTRY* ProgramObjectMap() { return ObjectMap; }
