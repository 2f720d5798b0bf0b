/*
 * Holds the arguments of a scanner filter from Init until the firewall calls CreateInstance, which
 * builds the filter, initializes it and returns the requested interface. Both run under the object
 * lock, so two concurrent calls cannot both succeed.
 */
#include "ScannerFilterFactory.h"

#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "ScannerFilter.h"

void ScannerFilterFactory::Init(IFWXFirewall* firewall, IFWXSession* session, ControlFilter* controlFilter,
                                LONG sequence)
{
    ObjectLock lock(this);
    firewall_ = firewall;
    session_ = session;
    controlFilter_ = controlFilter;
    sequence_ = sequence;
    used_ = false;
}

HRESULT ScannerFilterFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject)
{
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    ObjectLock lock(this);
    if (used_) {
        FILTER_ERROR(FLT_E_INTERNAL, nullptr);
        return FLT_E_INTERNAL;
    }
    CComObject<ScannerFilter>* object = nullptr;
    HRESULT hr = CComObject<ScannerFilter>::CreateInstance(&object);
    if (FAILED(hr) || !object) {
        FILTER_ERROR(E_OUTOFMEMORY, nullptr);
        return E_OUTOFMEMORY;
    }
    // The new object starts with a count of zero; this reference keeps it alive through the steps
    // below and frees it if one fails.
    CComPtr<ScannerFilter> filter(object);
    if (FAILED(hr = filter->Init(controlFilter_, firewall_, session_, sequence_)) ||
        FAILED(hr = filter->QueryInterface(riid, ppvObject))) {
        FILTER_ERROR(hr, nullptr);
        return hr;
    }
    // Set last, so a failed attempt doesn't use the factory up.
    used_ = true;
    return S_OK;
}
