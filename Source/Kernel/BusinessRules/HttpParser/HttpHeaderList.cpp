#include "Kernel/BusinessRules/HttpParser/HttpHeaderList.h"

#include <algorithm>
#include <cstring>

void HttpHeaderList::reserve(size_t more)
{
    const size_t needed = size_ + more;
    if (needed <= capacity_) return;
    // The parser bounds a head far below 4 GiB, so 32-bit offsets hold.
    const size_t grown = std::max(needed, 2 * static_cast<size_t>(capacity_));
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    std::memcpy(bigger.get(), text(), size_);
    heapText_ = std::move(bigger);
    capacity_ = static_cast<uint32_t>(grown);
}

void HttpHeaderList::append(std::string_view bytes)
{
    if (bytes.empty()) return;
    std::memcpy(text() + size_, bytes.data(), bytes.size());
    size_ += static_cast<uint32_t>(bytes.size());
}

void HttpHeaderList::push(const Range& r)
{
    if (count_ < kInlineFields) inlineRanges_[count_] = r;
    else moreRanges_.push_back(r);
    ++count_;
}

void HttpHeaderList::add(std::string_view name, std::string_view value)
{
    reserve(name.size() + value.size());
    push({size_, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(value.size())});
    append(name);
    append(value);
}

void HttpHeaderList::appendToLast(std::string_view a, std::string_view b)
{
    if (count_ == 0) return;
    Range& last = range(count_ - 1);
    if (last.at + last.nameLength + last.valueLength != size_) {
        // Fields behind it were removed: the field moves to the end of the
        // text first, so that its value can grow in place.
        reserve(last.nameLength + last.valueLength);
        std::memmove(text() + size_, text() + last.at, last.nameLength + last.valueLength);
        last.at = size_;
        size_ += last.nameLength + last.valueLength;
    }
    reserve(a.size() + b.size());
    append(a);
    append(b);
    last.valueLength += static_cast<uint32_t>(a.size() + b.size());
}

void HttpHeaderList::removeNamed(std::string_view name)
{
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        const Range r = range(i);
        if (equalsNoCase(fieldOf(r).name, name)) continue;
        range(kept++) = r;
    }
    count_ = kept;
    if (count_ <= kInlineFields) moreRanges_.clear();
    else moreRanges_.resize(count_ - kInlineFields);
}

void HttpHeaderList::clear()
{
    count_ = 0;
    size_ = 0;
    moreRanges_.clear();
}
