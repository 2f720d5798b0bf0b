#include "Outside/Settings/CfgMgr.h"

#include "Common/Codes/ResultCodes.h"
#include "Outside/Settings/SettingsFile.h"
#include "Outside/Settings/SubsetObject.h"

using namespace settings;

HRESULT CCfgMgr::requestObject(ULONG subsetID, RequestTypeT requestType, IUnknown** ppObject)
{
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    const bool defaults = (subsetID & PSS_DefaultsFlag) != 0;
    const ULONG subset = subsetID & ~PSS_DefaultsFlag;
    if (requestType != requestRead && requestType != requestWrite) return E_INVALIDARG;
    if (!IsKnownSubset(subset)) return CFG_E_NOOBJECT;
    // The defaults are for looking at; they are stored only through a write
    // object that loadDefaultsToObject reset.
    if (defaults && requestType == requestWrite) return E_INVALIDARG;

    SettingsData snapshot;
    if (defaults) {
        snapshot = DefaultSettings();
    } else {
        const HRESULT hr = SettingsFile::Instance().Load(snapshot);
        if (FAILED(hr)) return hr;
    }
    return CreateSubsetObject(subset, requestType == requestWrite, std::move(snapshot), ppObject);
}

HRESULT CCfgMgr::commitObject(IUnknown* pObject)
{
    if (!pObject) return E_POINTER;
    SubsetObject* object = subsets::Find(pObject);
    if (!object) return E_INVALIDARG;
    if (!object->Writable()) return E_ACCESSDENIED;
    const std::vector<Change> changes = object->Pending();
    // The object's own changes go onto what is stored now. A change that no
    // longer applies (its group was deleted by another commit meanwhile) is
    // left out; the others still count.
    const HRESULT hr = SettingsFile::Instance().Commit([&](SettingsData& stored) {
        for (const Change& change : changes) change(stored);
    });
    if (SUCCEEDED(hr)) object->Committed(changes.size());
    return hr;
}

HRESULT CCfgMgr::loadDefaultsToObject(IUnknown* pObj)
{
    if (!pObj) return E_POINTER;
    SubsetObject* object = subsets::Find(pObj);
    if (!object) return E_INVALIDARG;
    return object->LoadDefaults();
}

HRESULT CCfgMgr::restoreDefaults(ULONG subsetID)
{
    if (!IsKnownSubset(subsetID)) return CFG_E_NOOBJECT;
    return SettingsFile::Instance().Commit(
        [subsetID](SettingsData& stored) { CopySubset(subsetID, DefaultSettings(), stored); });
}
