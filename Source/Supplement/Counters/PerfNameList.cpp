#include "PerfNameList.h"

#include <cstring>

namespace counters {
namespace {

bool ParseIndex(const std::u16string& text, DWORD& value)
{
    if (text.empty() || text.size() > 10) return false;
    uint64_t number = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return false;
        number = number * 10 + static_cast<uint64_t>(c - u'0');
    }
    if (number > 0xFFFFFFFFu) return false;
    value = static_cast<DWORD>(number);
    return true;
}

std::u16string Decimal(DWORD value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

CPerfNameList CPerfNameList::FromBytes(const std::vector<BYTE>& bytes)
{
    CPerfNameList list;
    const size_t chars = bytes.size() / sizeof(WCHAR);
    std::u16string current;
    for (size_t i = 0; i < chars; ++i) {
        WCHAR c;
        std::memcpy(&c, bytes.data() + i * sizeof(WCHAR), sizeof(WCHAR));
        if (c != 0) {
            current.push_back(c);
            continue;
        }
        if (current.empty()) break;  // the final empty string
        list.strings_.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) list.strings_.push_back(std::move(current));
    return list;
}

std::vector<BYTE> CPerfNameList::ToBytes() const
{
    std::vector<BYTE> bytes;
    for (const std::u16string& text : strings_) {
        const size_t at = bytes.size();
        bytes.resize(at + (text.size() + 1) * sizeof(WCHAR), 0);
        std::memcpy(bytes.data() + at, text.data(), text.size() * sizeof(WCHAR));
    }
    bytes.resize(bytes.size() + sizeof(WCHAR), 0);
    return bytes;
}

void CPerfNameList::Append(DWORD index, const std::u16string& text)
{
    strings_.push_back(Decimal(index));
    strings_.push_back(text);
}

void CPerfNameList::RemoveRange(DWORD first, DWORD last)
{
    std::vector<std::u16string> kept;
    for (size_t i = 0; i < strings_.size(); i += 2) {
        DWORD index = 0;
        const bool inRange = ParseIndex(strings_[i], index) && index >= first && index <= last;
        if (inRange) continue;
        kept.push_back(strings_[i]);
        if (i + 1 < strings_.size()) kept.push_back(strings_[i + 1]);
    }
    strings_ = std::move(kept);
}

}  // namespace counters
