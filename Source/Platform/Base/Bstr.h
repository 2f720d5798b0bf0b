// BSTR: a length-prefixed (bytes, 32-bit) UTF-16 string, zero-terminated, as in
// COM. A null BSTR is the empty string.
#pragma once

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
}
