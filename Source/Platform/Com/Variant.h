// VARIANT: the forms that cross the system's interfaces (empty, integers,
// booleans, BSTR, IUnknown, error codes, dates), with VariantInit, VariantClear
// and VariantCopy, and CComVariant to own one.
#pragma once

#include "Platform/Base/Bstr.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Com/Unknown.h"

typedef WORD VARTYPE;
typedef double DATE;
typedef LONG SCODE;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        ULONG ulVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        LONG* plVal;
        BSTR* pbstrVal;
        void* byref;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};
typedef VARIANT VARIANTARG;
typedef VARIANT* LPVARIANT;
static_assert(sizeof(VARIANT) == 24);

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_BOOL(v) ((v)->boolVal)

void VariantInit(VARIANTARG* variant);
// Frees what the variant owns (its BSTR, its interface reference) and leaves
// it VT_EMPTY; DISP_E_BADVARTYPE for a type this layer does not know.
HRESULT VariantClear(VARIANTARG* variant);
// Clears the target, then copies: a new BSTR, an added reference.
HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source);

// Owns one VARIANT.
class CComVariant : public VARIANT {
public:
    CComVariant() { VariantInit(this); }
    CComVariant(LONG value) { VariantInit(this); vt = VT_I4; lVal = value; }
    CComVariant(const OLECHAR* text) { VariantInit(this); vt = VT_BSTR; bstrVal = SysAllocString(text); }
    CComVariant(bool value) { VariantInit(this); vt = VT_BOOL; boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
    CComVariant(IUnknown* object)
    {
        VariantInit(this);
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object) object->AddRef();
    }
    CComVariant(const VARIANT& other) { VariantInit(this); VariantCopy(this, &other); }
    CComVariant(const CComVariant& other) : CComVariant(static_cast<const VARIANT&>(other)) {}
    CComVariant& operator=(const CComVariant& other)
    {
        if (this != &other) VariantCopy(this, &other);
        return *this;
    }
    ~CComVariant() { VariantClear(this); }

    HRESULT Clear() { return VariantClear(this); }
    HRESULT Copy(const VARIANT* source) { return VariantCopy(this, source); }
    // Moves the value out into *target (which must be cleared or empty).
    HRESULT Detach(VARIANT* target)
    {
        if (!target) return E_POINTER;
        *target = *this;
        VariantInit(this);
        return S_OK;
    }
};
