/*
 * Holds the process's one table of published rows and the strings for their registered names. The
 * first CounterTable call copies the constant kRows into writable storage, and every later call
 * returns that same storage. The registrar replaces names in it with strings found by nameId, and
 * the collector's Open replaces nameId and helpId with registry indexes. A lookup by nameId
 * therefore has to happen before Open has run in the process.
 */
#include "CounterTable.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace counters {
namespace {

// The constant form of a row. The slot counts from 1 and may appear in several rows; a nameId of
// -1 means that the name given here is also the registered one.
struct RowSource {
    int32_t slot;
    int32_t kind;
    int32_t nameId;
    const char16_t* name;
    const char16_t* help;
};

// The position in this array fixes a counter's registry index, first index + 2 * row, both at
// registration and in Open. Reordering rows under an existing registration would show values under
// the wrong names. Slots may have gaps, as at 11. Slot 1 serves three rows: the 32-bit object
// count, and two views of one 64-bit traffic value, as a total and as a rate.
constexpr RowSource kRows[] = {
    {-1, kindObject, -1, u"VN4ISA", u"Vornel Anti-Virus for MS ISA server"},
    {1, kindRaw32, 1, u"Total scan Object(acc.)", u"Total scan Object(accumulative)"},
    {2, kindRaw32, 2, u"Clean Object(acc.)", u"Clean Object(accumulative)"},
    {3, kindRaw32, 3, u"Cured Object(acc.)", u"Cured Object(accumulative)"},
    {4, kindRaw32, 4, u"Suspicious Object(acc.)", u"Suspicious Object(accumulative)"},
    {5, kindRaw32, 6, u"Non scanned Object(acc.)", u"Non scannned Object(accumulative)"},
    {6, kindRaw32, 7, u"Corrupted Object(acc.)", u"Corrupted Object(accumulative)"},
    {7, kindRaw32, 8, u"Canceled Object(acc.)", u"Canceled Object(accumulative)"},
    {8, kindRaw32, 10, u"Failure on scan Object(acc.)", u"Failure on scan Object(accumulative)"},
    {9, kindRaw32, 9, u"Infected Object(acc.)", u"Infected Object(accumulative)"},
    {10, kindRaw32, 11, u"Длина очереди заданий(acc.)", u"Длина очереди заданий(accumulative)"},
    {12, kindRaw32, 14, u"Число прямых загрузок WEB фильтром", u"Число прямых загрузок WEB фильтром"},
    {13, kindRaw32, 15, u"Число обычных загрузок WEB фильтром", u"Число обычных загрузок WEB фильтром"},
    {14, kindRaw32, 17, u"Число сложных загрузок WEB фильтром", u"Число сложных загрузок WEB фильтром"},
    {15, kindRaw32, 18, u"Число прямых загрузок FTP фильтром", u"Число прямых загрузок FTP фильтром"},
    {16, kindRaw32, 19, u"Число обычных загрузок FTP фильтром", u"Число обычных загрузок FTP фильтром"},
    {17, kindRaw32, 20, u"Число сложных загрузок FTP фильтром", u"Число сложных загрузок FTP фильтром"},
    {18, kindRaw32, 21, u"Число прямых загрузок HTTP фильтром", u"Число прямых загрузок HTTP фильтром"},
    {19, kindRaw32, 22, u"Число обычных загрузок HTTP фильтром", u"Число обычных загрузок HTTP фильтром"},
    {20, kindRaw32, 23, u"Число сложных загрузок HTTP фильтром", u"Число сложных загрузок HTTP фильтром"},
    {1, kindRaw64, 12, u"Total scan traffic(acc.)", u"Total scan traffic(accumulative)"},
    {1, kindRate64, -1, u"Total scan traffic(diff.)", u"Total scan traffic(differencial)"},
    {-1, kindEnd, -1, u"", u""},
};
// MakeTable also copies the end row at kRowCount, so a new counter needs kRowCount raised with it.
// That also widens the index range that Register claims, by two.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount + 1);

struct TableString {
    int32_t id;
    const char16_t* text;
};

// Language 1049.
constexpr TableString kStrings[] = {
    {1, u"Всего просканировано объектов"},
    {2, u"Всего чистых объектов"},
    {3, u"Всего вылеченных объектов"},
    {4, u"Всего подозрительных объектов"},
    {6, u"Всего несканированных объектов"},
    {7, u"Всего испорченных объектов"},
    {8, u"Всего прерваных  сканирований"},
    {9, u"Всего зараженных ( невылеченных ) объектов"},
    {10, u"Всего ошибок сканирования"},
    {11, u"Длина очереди заданий"},
    {12, u"Обработанный трафик ( Kb )"},
    {13, u"Число кеш попаданий на зараженный объект"},
    {14, u"Число прямых загрузок WEB фильтром"},
    {15, u"Число обычных загрузок WEB фильтром"},
    {17, u"Число сложных загрузок WEB фильтром"},
    {18, u"Число прямых загрузок FTP фильтром"},
    {19, u"Число обычных загрузок FTP фильтром"},
    {20, u"Число сложных загрузок FTP фильтром"},
    {21, u"Число прямых загрузок HTTP фильтром"},
    {22, u"Число обычных загрузок HTTP фильтром"},
    {23, u"Число сложных загрузок HTTP фильтром"},
};

// Copies at most 255 characters and always ends with a null: a text of 300 keeps its first 255,
// with the null at position 255. The target must have room for kTextChars.
void CopyText(WCHAR* target, const char16_t* text)
{
    const size_t length = std::min<size_t>(std::char_traits<char16_t>::length(text), kTextChars - 1);
    std::memcpy(target, text, length * sizeof(WCHAR));
    target[length] = 0;
}

CounterRowT* MakeTable()
{
    static CounterRowT table[kRowCount + 1];
    // The bound is inclusive so that the end row is copied too.
    for (int i = 0; i <= kRowCount; ++i) {
        const RowSource& source = kRows[i];
        table[i].slot = source.slot;
        table[i].kind = source.kind;
        table[i].nameId = source.nameId;
        // There is no help index until Open sets one from the registry.
        table[i].helpId = -1;
        CopyText(table[i].name, source.name);
        CopyText(table[i].help, source.help);
    }
    return table;
}

}  // namespace

CounterRowT* CounterTable()
{
    // Initialising a local static runs MakeTable exactly once, even when several threads make the
    // first call together.
    static CounterRowT* table = MakeTable();
    return table;
}

DWORD CounterType(int32_t kind)
{
    // The 32-bit raw rows take the default. The two traffic rows read the same stored value, so
    // this type alone makes one a total and the other a rate.
    switch (kind) {
    case kindRaw64: return 0x00010100;                  // large raw count
    case kindRate32:
    case kindRate64: return 0x10410500;                 // bulk count, shown per second
    default: return 0x00010000;                         // raw count
    }
}

// A plain search by id, as the ids follow neither the slots nor the row order: slot 8 uses string
// 10 and slot 9 string 9. For an empty answer Register keeps the row's built-in name.
std::u16string LoadTableString(int32_t id)
{
    for (const TableString& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return {};
}

}  // namespace counters
