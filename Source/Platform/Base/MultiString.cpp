/*
 * Converts between a vector of strings and the flat list in which each string ends in NUL and an
 * extra NUL ends the list. The byte forms only add little-endian packing around the UTF-16 forms.
 */
#include "Platform/Base/MultiString.h"

namespace platform {

std::vector<std::u16string> SplitMultiString(std::u16string_view units)
{
    std::vector<std::u16string> strings;
    size_t start = 0;
    // For "a", NUL, "b", NUL, NUL the starts are 0, 2 and 4, and the NUL found at 4 itself stops
    // the loop.
    while (start < units.size()) {
        size_t end = units.find(u'\0', start);
        if (end == start) break;  // the empty string that ends the list
        if (end == std::u16string_view::npos) end = units.size();
        strings.emplace_back(units.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

std::vector<std::u16string> SplitMultiString(const std::vector<BYTE>& bytes)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return SplitMultiString(units);
}

std::u16string_view MultiStringView(const WCHAR* list)
{
    if (!list) return {};
    size_t size = 0;
    // The list must end in an empty string, since nothing else bounds this scan.
    while (list[size] != u'\0') {
        while (list[size] != u'\0') ++size;
        ++size;
    }
    return std::u16string_view(list, size + 1);
}

std::u16string JoinMultiString(const std::vector<std::u16string>& strings)
{
    std::u16string units;
    for (const std::u16string& text : strings) {
        units += text;
        units.push_back(u'\0');
    }
    // An empty vector therefore yields a single NUL, which splits back into no strings.
    units.push_back(u'\0');
    return units;
}

std::vector<BYTE> JoinMultiStringBytes(const std::vector<std::u16string>& strings)
{
    const std::u16string units = JoinMultiString(strings);
    std::vector<BYTE> bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t c : units) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

}  // namespace platform
