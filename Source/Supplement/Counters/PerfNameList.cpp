/*
 * Edits index and name pairs held as one flat run of strings, the index text at even positions and
 * its name right after it. FromBytes fills the run, Append and RemoveRange change it in memory,
 * and ToBytes turns it back into registry bytes.
 */
#include "PerfNameList.h"

#include "Platform/Base/MultiString.h"

namespace counters {
namespace {

bool ParseIndex(const std::u16string& text, DWORD& value)
{
    // Ten digits are enough for 4294967295, and ten nines still fit the 64-bit sum, so the range
    // test below sees the true number.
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
    list.strings_ = platform::SplitMultiString(bytes);
    return list;
}

std::vector<BYTE> CPerfNameList::ToBytes() const { return platform::JoinMultiStringBytes(strings_); }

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
        // A last index without a name is kept alone.
        if (i + 1 < strings_.size()) kept.push_back(strings_[i + 1]);
    }
    strings_ = std::move(kept);
}

}  // namespace counters
