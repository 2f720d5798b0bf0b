// The header fields of one message, in arrival order, repeated fields
// included. The fields are kept as the lines they go out as ("name: value"
// and a line end) in one text owned by the list, each field a range of it,
// and the ranges and text of the usual handful of fields lie inside the list
// itself: a message's head costs no allocation of its own unless it is
// large, and the head is regenerated from that text with one copy. A
// pipelined connection carries many small messages; copying each field into
// strings of its own, and back out of them, cost more than parsing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// One field as stored: valid until the list changes.
struct HttpHeaderField {
    std::string_view name;
    std::string_view value;
};

// Header names are ASCII tokens: only A-Z fold.
inline bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i], y = b[i];
        if (x == y) continue;
        const char lx = x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x;
        const char ly = y >= 'A' && y <= 'Z' ? static_cast<char>(y - 'A' + 'a') : y;
        if (lx != ly) return false;
    }
    return true;
}

class HttpHeaderList {
public:
    HttpHeaderList() = default;
    HttpHeaderList(const HttpHeaderList&) = delete;
    HttpHeaderList& operator=(const HttpHeaderList&) = delete;

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    HttpHeaderField operator[](size_t index) const { return fieldOf(range(index)); }
    HttpHeaderField back() const { return (*this)[count_ - 1]; }

    class Iterator {
    public:
        Iterator(const HttpHeaderList* list, size_t index) : list_(list), index_(index) {}
        HttpHeaderField operator*() const { return (*list_)[index_]; }
        Iterator& operator++()
        {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const HttpHeaderList* list_;
        size_t index_;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count_}; }

    // Every field's line, in order, when nothing was removed between them
    // (else empty); the bytes of the fields' lines together at most.
    std::string_view lines() const { return contiguous_ ? std::string_view(text(), size_) : std::string_view(); }
    size_t linesSize() const { return size_; }

    void add(std::string_view name, std::string_view value)
    {
        // Once for each field of each message: the common case inline.
        const Range r{size_, static_cast<uint32_t>(name.size()), static_cast<uint32_t>(value.size())};
        reserve(lineLength(r));
        if (count_ < kInlineFields) inlineRanges_[count_++] = r;
        else push(r);
        char* at = text() + size_;
        // (An empty view may carry no address at all.)
        if (!name.empty()) std::memcpy(at, name.data(), name.size());
        at += name.size();
        *at++ = ':';
        *at++ = ' ';
        if (!value.empty()) std::memcpy(at, value.data(), value.size());
        at += value.size();
        *at++ = '\r';
        *at++ = '\n';
        size_ += lineLength(r);
    }
    // The last field's value gets `a` and `b` appended (a folded line).
    void appendToLast(std::string_view a, std::string_view b);
    // Every field of this name (compared without regard to case) goes.
    void removeNamed(std::string_view name);
    void clear();

private:
    // A field: its name at `at`, then ": ", its value and CR LF.
    static constexpr uint32_t kSeparator = 2;
    static constexpr uint32_t kLineEnd = 2;
    struct Range {
        uint32_t at;
        uint32_t nameLength;
        uint32_t valueLength;
    };
    static constexpr size_t kInlineFields = 8;
    static constexpr size_t kInlineText = 160;
    static constexpr size_t kFirstHeapText = 1024;

    const char* text() const { return heapText_ ? heapText_.get() : inlineText_; }
    char* text() { return heapText_ ? heapText_.get() : inlineText_; }
    const Range& range(size_t index) const
    {
        return index < kInlineFields ? inlineRanges_[index] : moreRanges_[index - kInlineFields];
    }
    Range& range(size_t index)
    {
        return index < kInlineFields ? inlineRanges_[index] : moreRanges_[index - kInlineFields];
    }
    HttpHeaderField fieldOf(const Range& r) const
    {
        const char* base = text() + r.at;
        return {std::string_view(base, r.nameLength),
                std::string_view(base + r.nameLength + kSeparator, r.valueLength)};
    }
    // Room for `more` bytes behind the text.
    void reserve(size_t more)
    {
        if (size_ + more > capacity_) grow(more);
    }
    void grow(size_t more);
    void append(std::string_view bytes);
    void append(char a, char b);
    // A field's range behind those kept inline.
    void push(const Range& r);

    static uint32_t lineLength(const Range& r) { return r.nameLength + kSeparator + r.valueLength + kLineEnd; }

    size_t count_ = 0;
    bool contiguous_ = true;  // the fields' lines follow each other from the text's start
    uint32_t size_ = 0;
    uint32_t capacity_ = kInlineText;
    Range inlineRanges_[kInlineFields];
    std::vector<Range> moreRanges_;
    std::unique_ptr<char[]> heapText_;
    char inlineText_[kInlineText];
};
