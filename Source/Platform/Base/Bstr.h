// BSTR: a length-prefixed (bytes, 32-bit) UTF-16 string, zero-terminated, as in
// COM. A null BSTR is the empty string.
#pragma once

#include "Platform/Base/ScopedHandle.h"
#include "Platform/Base/Types.h"

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT chars);
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT chars);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace platform {
// Live BSTRs of this process, for tests that check that nothing leaked.
long LiveBstrCount();

// A BSTR owned alone, freed with SysFreeString (CComBSTR is the class
// library's string; this is the plain owner for the platform's own code).
using BstrTraits = NullIsInvalidTraits<BSTR, SysFreeString>;
using ScopedBstr = ScopedHandle<BstrTraits>;
}
