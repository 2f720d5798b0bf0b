// Walks the values of an open key with the Win32 calls, for the platform's own
// tools (`platform reg`, the .reg export).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Registry/Registry.h"

namespace platform {

// Calls visit(name, type, data) for each value of `key`, in enumeration order.
template <class Visit>
LONG ForEachRegistryValue(HKEY key, Visit visit)
{
    DWORD longestName = 0, largest = 0;
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                                   &largest, nullptr, nullptr);
    std::u16string name(longestName + 1, u'\0');
    std::vector<BYTE> data(largest);
    for (DWORD index = 0; status == ERROR_SUCCESS; ++index) {
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD bytes = static_cast<DWORD>(data.size());
        status = RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, data.data(), &bytes);
        if (status == ERROR_MORE_DATA) {
            // Grown by another process meanwhile: the same index again, with room.
            name.resize(name.size() * 2 + 256);
            data.resize(std::max<size_t>(bytes, data.size() * 2));
            status = ERROR_SUCCESS;
            --index;
        } else if (status == ERROR_SUCCESS) {
            visit(name.substr(0, chars), type, std::vector<BYTE>(data.begin(), data.begin() + bytes));
        }
    }
    return status == ERROR_NO_MORE_ITEMS ? LONG(ERROR_SUCCESS) : status;
}

}  // namespace platform
