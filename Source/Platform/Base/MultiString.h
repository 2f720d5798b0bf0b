// REG_MULTI_SZ: each string followed by a NUL, and the list by one more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Types.h"

namespace platform {

// The strings of a list as readers take them on Windows: up to the first
// empty string (the list's end) or the end of the data, whose missing last
// terminators are forgiven. No string is empty.
std::vector<std::u16string> SplitMultiString(std::u16string_view units);
// The same of a value's bytes (UTF-16 little-endian; an odd last byte is no unit).
std::vector<std::u16string> SplitMultiString(const std::vector<BYTE>& bytes);
// A list that a Win32 caller passes by its first unit: up to and with its
// terminating empty string; empty for null.
std::u16string_view MultiStringView(const WCHAR* list);

// Each string with its terminator, then the list's. An empty string would end
// the list early: the callers refuse or skip one before.
std::u16string JoinMultiString(const std::vector<std::u16string>& strings);
std::vector<BYTE> JoinMultiStringBytes(const std::vector<std::u16string>& strings);

}  // namespace platform
