/*
 * Answers the IRulvane calls without keeping any state. The first nextBlockIn returns S_FALSE, on
 * which the scanner filter goes over to pass-through and calls nothing here again but shutdown.
 */
#include "HandicappedRulvane.h"

namespace {

class Handicapped : public IRulvane {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == UUIDOF(IUnknown) || riid == UUIDOF(IRulvane)) {
            *ppv = static_cast<IRulvane*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Never reached from the scanner filter, which installs this object without calling init.
    HRESULT init(ProtocolT, IRulvaneEvents*, BSTR, BSTR) override { return E_NOTIMPL; }
    // Must succeed, since the filter's Detach logs a failing shutdown as an error.
    HRESULT shutdown() override { return S_OK; }
    // S_FALSE: the filter passes this block and the rest of the transfer on.
    HRESULT nextBlockIn(ULONG, ULONG, BYTE*, VARIANT_BOOL) override { return S_FALSE; }
    HRESULT nextBlockOut(ULONG, ULONG*, BYTE*) override { return E_NOTIMPL; }
    HRESULT getState(ULONG*, BSTR*) override { return E_NOTIMPL; }
};

}  // namespace

IRulvane* HandicappedRulvane()
{
    static Handicapped rules;
    return &rules;
}
