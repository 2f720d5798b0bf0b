// The in-process server Scanner: its module, with the one class ScannerMgr
// behind a singleton class factory, and the type library VRX4ISAScanner.
#include "Common/Tracer.h"
#include "ScannerMgr.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_ScannerMgr, CScannerMgr)
END_OBJECT_MAP()

namespace {
// The module ends (and with it the manager, which traces as it goes) before
// the tracer's state does: the state is made first, so it is destroyed last.
struct ScannerModuleLifetime {
    ScannerModuleLifetime()
    {
        CTracer::Uninit(u"UBRA");
        _Module.Init(ObjectMap, nullptr, &TypeLib_VRX4ISAScanner);
    }
    ~ScannerModuleLifetime() { _Module.Term(); }
} scannerModuleLifetime;
}  // namespace

UBRA_COM_DLL_EXPORTS(_Module)
