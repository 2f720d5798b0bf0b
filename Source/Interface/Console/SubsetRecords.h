// The records of client groups and scanning policies as the console keeps
// them: a held record owns its strings (a copy of a held record copies them),
// and the arrays the configuration server hands out are taken over record by
// record, their block freed at once.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace ubraconsole {

// The string members of each record.
template <class Record>
struct RecordStrings;
template <>
struct RecordStrings<GroupInfoT> {
    static constexpr std::array<BSTR GroupInfoT::*, 2> members{&GroupInfoT::name, &GroupInfoT::description};
};
template <>
struct RecordStrings<PolicyInfoT> {
    static constexpr std::array<BSTR PolicyInfoT::*, 2> members{&PolicyInfoT::name, &PolicyInfoT::description};
};
template <>
struct RecordStrings<ClientInfoT> {
    static constexpr std::array<BSTR ClientInfoT::*, 2> members{&ClientInfoT::name, &ClientInfoT::description};
};
template <>
struct RecordStrings<ServerInfoT> {
    static constexpr std::array<BSTR ServerInfoT::*, 2> members{&ServerInfoT::name, &ServerInfoT::domainName};
};
template <>
struct RecordStrings<ObjectTypeInfoT> {
    static constexpr std::array<BSTR ObjectTypeInfoT::*, 1> members{&ObjectTypeInfoT::name};
};

// A copy of a BSTR (null stays null: the empty string).
BSTR CopyBstr(BSTR text);
// A BSTR as text; null is the empty text.
inline std::u16string_view BstrText(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

template <class Record>
class Held {
public:
    Held() = default;
    // A copy of a record whose strings belong to someone else.
    explicit Held(const Record& shared) : record_(shared) { CopyStrings(); }
    // Takes over the strings of a record handed out (an [out] record or an
    // entry of an [out] array); the given record is left without strings.
    static Held Adopt(Record& owned)
    {
        Held held;
        held.record_ = owned;
        for (auto member : RecordStrings<Record>::members) owned.*member = nullptr;
        return held;
    }
    Held(const Held& other) : record_(other.record_) { CopyStrings(); }
    Held(Held&& other) noexcept : record_(other.record_) { other.Forget(); }
    Held& operator=(Held other) noexcept
    {
        std::swap(record_, other.record_);
        return *this;
    }
    ~Held() { FreeStrings(); }

    // The record; its strings stay this object's.
    const Record& get() const { return record_; }
    const Record* operator->() const { return &record_; }
    // The fields that are not strings.
    Record& fields() { return record_; }
    std::u16string_view Name() const { return BstrText(record_.name); }
    std::u16string_view Text(BSTR Record::*member) const { return BstrText(record_.*member); }
    void SetText(BSTR Record::*member, std::u16string_view text)
    {
        SysFreeString(record_.*member);
        record_.*member = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }

private:
    void CopyStrings()
    {
        for (auto member : RecordStrings<Record>::members) record_.*member = CopyBstr(record_.*member);
    }
    void FreeStrings()
    {
        for (auto member : RecordStrings<Record>::members) SysFreeString(record_.*member);
        Forget();
    }
    void Forget()
    {
        for (auto member : RecordStrings<Record>::members) record_.*member = nullptr;
    }

    Record record_{};
};

// Takes over an array the configuration server handed out: every record's
// strings, and the block itself, which is freed here.
template <class Record>
std::vector<Held<Record>> TakeRecords(Record* block, LONG count)
{
    std::vector<Held<Record>> records;
    if (block && count > 0) {
        records.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) records.push_back(Held<Record>::Adopt(block[i]));
    }
    CoTaskMemFree(block);
    return records;
}

std::vector<GUID> TakeIds(GUID* block, LONG count);

// One step of a walk over held records: `position` starts at -1 (any
// negative value counts as -1) and is advanced before the read; the record
// given out shares the held strings. S_OK with a record, S_FALSE past the
// last.
template <class Record>
HRESULT WalkRecords(const std::vector<Held<Record>>& records, LONG* position, Record* record)
{
    if (!position || !record) return E_POINTER;
    const LONG next = (*position < 0 ? -1 : *position) + 1;
    if (next >= static_cast<LONG>(records.size())) return S_FALSE;
    *position = next;
    *record = records[static_cast<size_t>(next)].get();
    return S_OK;
}

}  // namespace ubraconsole
