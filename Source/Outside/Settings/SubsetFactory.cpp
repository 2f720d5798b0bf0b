// Makes the object of a subset: one class per subset.
#include "Outside/Settings/GroupsPoliciesSubset.h"
#include "Outside/Settings/ScalarSubsets.h"
#include "Common/Codes/ResultCodes.h"

namespace settings {
namespace {

// Makes an object of class T and returns its IUnknown in `result`. Setup and subsets::Add run
// before QueryInterface gives the object out, so a caller that gets it can already be matched by
// subsets::Find and sees its own subset and data.
template <class T>
HRESULT Make(ULONG subset, bool writable, SettingsData snapshot, IUnknown** result)
{
    CComObject<T>* object = nullptr;
    const HRESULT hr = CComObject<T>::CreateInstance(&object);
    if (FAILED(hr)) return hr;
    object->Setup(subset, writable, std::move(snapshot));
    // The key is the IUnknown pointer, because Find asks whichever interface it is given for that
    // same identity.
    subsets::Add(object->GetUnknown(), object);
    return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(result));
}

}  // namespace

HRESULT CreateSubsetObject(ULONG subset, bool writable, SettingsData snapshot, IUnknown** result)
{
    // Just one case runs, so the snapshot is moved once. An unknown subset returns CFG_E_NOOBJECT
    // and leaves `result` unwritten.
    switch (subset) {
    case PSS_Rulvane: return Make<CFtpRulesSubset>(subset, writable, std::move(snapshot), result);
    case PSS_RulvaneEx: return Make<CHttpRulesSubset>(subset, writable, std::move(snapshot), result);
    case PSS_GroupsPolicies: return Make<CGroupsPoliciesSubset>(subset, writable, std::move(snapshot), result);
    case PSS_Store: return Make<CStoreSubset>(subset, writable, std::move(snapshot), result);
    case PSS_ScannerMgr: return Make<CScannerSubset>(subset, writable, std::move(snapshot), result);
    case PSS_Schedule: return Make<CScheduleSubset>(subset, writable, std::move(snapshot), result);
    case PSS_Updater: return Make<CUpdaterSubset>(subset, writable, std::move(snapshot), result);
    default: return CFG_E_NOOBJECT;
    }
}

}  // namespace settings
