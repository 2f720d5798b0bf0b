/*
 * Answers the Windows performance library with the current values of the shared counter section.
 * Open has to succeed first: it reads the registered indexes and stamps them into the table rows.
 * Collect then lets Select turn the request text into row numbers, works out the full size, and
 * calls Write only if the buffer can hold it all. Write lays down an object header, one definition
 * per row and a block of values. The indexes stay in one collector shared by the whole process.
 */
#include "PerfCollector.h"

#include <atomic>
#include <cstring>

#include "Common/RegistryKey.h"
#include "CounterSection.h"
#include "CounterTable.h"
#include "PerfData.h"
#include "Platform/Windows.h"

namespace counters {
namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// Reads a decimal number at text[i]; false when none starts there.
bool ReadNumber(const WCHAR* text, size_t& i, DWORD& value)
{
    // On false, i has not moved; on true, it stands just after the last digit.
    if (text[i] < u'0' || text[i] > u'9') return false;
    uint64_t number = 0;
    while (text[i] >= u'0' && text[i] <= u'9') {
        number = number * 10 + static_cast<uint64_t>(text[i] - u'0');
        // Pinning the number at 2^32 keeps further digits from overflowing the 64 bits, however
        // long the text. Such a number is handed back as 0: "4294967296" gives 0.
        if (number > 0xFFFFFFFFu) number = 0xFFFFFFFFu + 1ull;  // cannot match any index
        ++i;
    }
    value = number > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(number);
    return true;
}

void AppendAllCounters(std::vector<int>& rows)
{
    // Starts at 1, since row 0 describes the object and has no value of its own.
    for (int row = 1; row < kRowCount; ++row) rows.push_back(row);
}

}  // namespace

CPerfCollector& CPerfCollector::Instance()
{
    static CPerfCollector collector;
    return collector;
}

DWORD CPerfCollector::Open()
{
    // Read access is enough here: a collector that may not write the key must
    // still see the counters.
    CRegistryKey key;
    if (FAILED(key.Open(kPerformanceKey, KEY_READ, HKEY_LOCAL_MACHINE))) return key.LastError();
    DWORD status = 0;
    // Register writes 1 as its last step, so an unfinished registration or a begun removal is
    // refused.
    if (FAILED(key.QueryDword(u"Registry status", &status)) || status != 1) return static_cast<DWORD>(E_FAIL);
    const struct {
        const char16_t* name;
        DWORD* target;
    } values[] = {{u"FirstCounter", &firstCounter_},
                  {u"Last Counter", &lastCounter_},
                  {u"FirstHelp", &firstHelp_},
                  {u"Last Help", &lastHelp_}};
    for (const auto& value : values) {
        if (FAILED(key.QueryDword(value.name, value.target))) {
            // Zero would mean success to the caller, so a failure without an error code becomes
            // E_FAIL.
            return key.LastError() != ERROR_SUCCESS ? key.LastError() : static_cast<DWORD>(E_FAIL);
        }
    }
    CounterRowT* table = CounterTable();
    // Repeats the numbering used at registration: with a first index of 1002, row 0 gets 1002 and
    // row 21 gets 1044. Select and Write both depend on it.
    for (int i = 0; i < kRowCount; ++i) {
        table[i].nameId = static_cast<int32_t>(firstCounter_ + 2 * i);
        table[i].helpId = static_cast<int32_t>(firstHelp_ + 2 * i);
    }
    return 0;
}

// Accepts "Global", the object's index, or counter indexes separated by blanks. With a first index
// of 1002, "1004 1010" selects rows 1 and 4. Numbers that match no row are passed over, and the
// first text that is no number ends the list.
std::vector<int> CPerfCollector::Select(LPCWSTR valueName) const
{
    std::vector<int> rows;
    size_t i = 0;
    DWORD number = 0;
    if (lstrcmpW(valueName, u"Global") == 0 || (ReadNumber(valueName, i, number) && number == firstCounter_)) {
        AppendAllCounters(rows);
        return rows;
    }
    const CounterRowT* table = CounterTable();
    // The test above may have moved i past the first number, so reading starts over.
    i = 0;
    for (;;) {
        while (IsBlank(valueName[i])) ++i;
        if (!ReadNumber(valueName, i, number)) break;
        if (number == firstCounter_) {
            AppendAllCounters(rows);
            break;
        }
        for (int row = 1; row < kRowCount; ++row) {
            if (static_cast<DWORD>(table[row].nameId) == number) {
                rows.push_back(row);
                break;
            }
        }
    }
    return rows;
}

DWORD CPerfCollector::Collect(LPCWSTR valueName, LPVOID* data, LPDWORD totalBytes, LPDWORD objectCount)
{
    if (valueName == nullptr || data == nullptr || *data == nullptr || totalBytes == nullptr || objectCount == nullptr) {
        return static_cast<DWORD>(E_FAIL);
    }
    const std::vector<int> rows = Select(valueName);
    // A request for other objects is no error: it succeeds with nothing written and the data
    // pointer unmoved.
    if (rows.empty()) {
        *totalBytes = 0;
        *objectCount = 0;
        return 0;
    }
    const CounterRowT* table = CounterTable();
    const DWORD definitions = static_cast<DWORD>(sizeof(PerfCounterDefinitionT) * rows.size());
    DWORD values = 0;
    for (int row : rows) values += CounterSize(table[row].kind);
    DWORD blockSize = 8 + values;
    DWORD total = sizeof(PerfObjectTypeT) + definitions + blockSize;
    // Rounds up to a multiple of 32: a total of 1004 leaves 12, so 20 bytes are added to make
    // 1024. The padding sits at the end of the value block, so blockSize grows by the same amount.
    if (total % 32 != 0) {
        const DWORD padding = 32 - total % 32;
        total += padding;
        blockSize += padding;
    }
    // Nothing has been written yet. ERROR_MORE_DATA tells the performance library to ask again
    // with a larger buffer.
    if (*totalBytes < total) {
        *totalBytes = 0;
        *objectCount = 0;
        return ERROR_MORE_DATA;
    }
    // Write needs the start of the buffer, so the caller's pointer is advanced past the data only
    // afterwards.
    Write(static_cast<BYTE*>(*data), rows, total, blockSize);
    *data = static_cast<BYTE*>(*data) + total;
    *totalBytes = total;
    *objectCount = 1;
    return 0;
}

void CPerfCollector::Write(BYTE* out, const std::vector<int>& rows, DWORD total, DWORD blockSize) const
{
    const CounterRowT* table = CounterTable();
    const CounterSectionT* section = CCounterSection::Instance().Data();
    // Clears the padding too, and leaves all values at zero when the section is not mapped.
    std::memset(out, 0, total);

    PerfObjectTypeT object{};
    object.totalByteLength = total;
    object.definitionLength = static_cast<uint32_t>(sizeof(PerfObjectTypeT) + sizeof(PerfCounterDefinitionT) * rows.size());
    object.headerLength = sizeof(PerfObjectTypeT);
    object.objectNameTitleIndex = firstCounter_;
    object.objectHelpTitleIndex = firstHelp_;
    object.detailLevel = kDetailNovice;
    object.numCounters = static_cast<uint32_t>(rows.size());
    object.numInstances = kNoInstances;
    std::memcpy(out, &object, sizeof(object));

    BYTE* definitionAt = out + sizeof(PerfObjectTypeT);
    // The value block starts right behind the last definition.
    BYTE* block = out + object.definitionLength;
    PerfCounterBlockT header{blockSize};
    std::memcpy(block, &header, sizeof(header));
    DWORD offset = sizeof(PerfCounterBlockT);
    for (int row : rows) {
        const CounterRowT& entry = table[row];
        const DWORD size = CounterSize(entry.kind);
        // Slots count from 1, arrays from 0. Select never returns the object row, whose slot is
        // -1.
        const DWORD index = static_cast<DWORD>(entry.slot - 1);
        PerfCounterDefinitionT definition{};
        definition.byteLength = sizeof(PerfCounterDefinitionT);
        definition.counterNameTitleIndex = static_cast<uint32_t>(entry.nameId);
        definition.counterHelpTitleIndex = static_cast<uint32_t>(entry.helpId);
        // atomic_ref needs a non-const object, hence the cast; the value is only loaded. Relaxed
        // order suffices, as each counter is read on its own.
        definition.defaultScale =
            section ? std::atomic_ref<int32_t>(const_cast<int32_t&>(section->scale[index])).load(std::memory_order_relaxed) : 0;
        definition.detailLevel = kDetailNovice;
        definition.counterType = CounterType(entry.kind);
        definition.counterSize = size;
        // Counted from the start of the value block, not of the buffer.
        definition.counterOffset = offset;
        std::memcpy(definitionAt, &definition, sizeof(definition));
        definitionAt += sizeof(definition);
        if (section != nullptr && size == 8) {
            const uint64_t value =
                std::atomic_ref<uint64_t>(const_cast<uint64_t&>(section->counter64[index])).load(std::memory_order_relaxed);
            // memcpy lets an 8-byte value stand at an offset that is not a multiple of 8.
            std::memcpy(block + offset, &value, 8);
        } else if (section != nullptr) {
            const uint32_t value =
                std::atomic_ref<uint32_t>(const_cast<uint32_t&>(section->counter[index])).load(std::memory_order_relaxed);
            std::memcpy(block + offset, &value, 4);
        }
        offset += size;
    }
}

}  // namespace counters

extern "C" {

__attribute__((visibility("default"))) DWORD Open(LPWSTR) { return counters::CPerfCollector::Instance().Open(); }

__attribute__((visibility("default"))) DWORD Collect(LPWSTR valueName, LPVOID* data, LPDWORD totalBytes,
                                                     LPDWORD objectCount)
{
    return counters::CPerfCollector::Instance().Collect(valueName, data, totalBytes, objectCount);
}

// Releases nothing: the indexes remain in the collector and the table.
__attribute__((visibility("default"))) DWORD Close() { return 0; }

}  // extern "C"
