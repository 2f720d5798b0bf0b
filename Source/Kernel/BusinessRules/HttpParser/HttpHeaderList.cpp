#include "Kernel/BusinessRules/HttpParser/HttpHeaderList.h"

#include <algorithm>
#include <cstring>

void HttpHeaderList::grow(size_t more)
{
    const size_t needed = size_ + more;
    // A head that outgrows the inline room is most likely a browser's, of
    // several hundred bytes: room for it at once, then doubling. The parser
    // bounds a head far below 4 GiB, so 32-bit offsets hold.
    const size_t grown = std::max({needed, 2 * static_cast<size_t>(capacity_), kFirstHeapText});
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
    if (moreRanges_.empty()) moreRanges_.reserve(2 * kInlineFields);
    moreRanges_.push_back(r);
    ++count_;
}

void HttpHeaderList::append(char a, char b)
{
    char* at = text() + size_;
    at[0] = a;
    at[1] = b;
    size_ += 2;
}

void HttpHeaderList::appendToLast(std::string_view a, std::string_view b)
{
    if (count_ == 0) return;
    Range& last = range(count_ - 1);
    if (last.at + lineLength(last) != size_) {
        // Fields behind it were removed: the field moves to the end of the
        // text first, so that its value can grow in place.
        reserve(lineLength(last));
        std::memmove(text() + size_, text() + last.at, lineLength(last));
        last.at = size_;
        size_ += lineLength(last);
        contiguous_ = false;
    }
    // The value grows over its line end, which follows it again.
    size_ -= kLineEnd;
    reserve(a.size() + b.size() + kLineEnd);
    append(a);
    append(b);
    append('\r', '\n');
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
    if (kept != count_) contiguous_ = false;
    count_ = kept;
    if (count_ <= kInlineFields) moreRanges_.clear();
    else moreRanges_.resize(count_ - kInlineFields);
}

void HttpHeaderList::clear()
{
    count_ = 0;
    size_ = 0;
    contiguous_ = true;
    moreRanges_.clear();
}
