/*
 * Manages what a VARIANT owns: a BSTR is freed or duplicated, an interface pointer released or
 * given another reference, and other known types are plain bits. KnownType guards both clearing
 * and copying, so an unknown type is refused before anything changes.
 */
#include "Platform/Com/Variant.h"

#include <cstring>

namespace {

bool KnownType(VARTYPE vt)
{
    // The flag makes the type differ from plain VT_BSTR and VT_UNKNOWN, so VariantClear frees
    // nothing and VariantCopy copies just the pointer.
    if (vt & VT_BYREF) return true;  // borrowed: nothing to free
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_DATE:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_UI1:
    case VT_UI4:
        return true;
    default:
        return false;
    }
}

}  // namespace

void VariantInit(VARIANTARG* variant)
{
    if (!variant) return;
    std::memset(variant, 0, sizeof *variant);
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* variant)
{
    if (!variant) return E_INVALIDARG;
    if (!KnownType(variant->vt)) return DISP_E_BADVARTYPE;
    if (variant->vt == VT_BSTR) {
        SysFreeString(variant->bstrVal);
    } else if (variant->vt == VT_UNKNOWN && variant->punkVal) {
        variant->punkVal->Release();
    }
    VariantInit(variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source)
{
    if (!target || !source) return E_INVALIDARG;
    if (target == source) return S_OK;
    if (!KnownType(source->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // The explicit length keeps embedded null characters.
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (source->vt == VT_UNKNOWN && source->punkVal) {
        source->punkVal->AddRef();
    }
    // The copy is complete before the target is cleared, so a failed allocation leaves the target
    // intact.
    const HRESULT cleared = VariantClear(target);
    if (FAILED(cleared)) {
        // Gives back the new string or reference, which the target never received.
        VARIANT undo = copy;
        VariantClear(&undo);
        return cleared;
    }
    *target = copy;
    return S_OK;
}
