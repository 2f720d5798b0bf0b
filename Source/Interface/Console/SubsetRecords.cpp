/*
 * Copies single strings and takes over id arrays.
 */
#include "SubsetRecords.h"

namespace ubraconsole {

BSTR CopyBstr(BSTR text) { return text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr; }

std::vector<GUID> TakeIds(GUID* block, LONG count)
{
    std::vector<GUID> ids;
    if (block && count > 0) ids.assign(block, block + count);
    // Freed on every path, even for a zero count.
    CoTaskMemFree(block);
    return ids;
}

}  // namespace ubraconsole
