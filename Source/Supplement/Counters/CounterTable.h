// The rows that describe the published performance object and its counters,
// and the library's string table of registered names.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/Types.h"

namespace counters {

enum CounterKindT : int32_t {
    kindEnd = 0,
    kindObject = 1,
    kindRaw32 = 2,
    kindRate32 = 3,
    kindRaw64 = 4,
    kindRate64 = 5,
};

constexpr int kTextChars = 256;

struct CounterRowT {
    int32_t slot;       // -1 for the object row
    int32_t kind;
    int32_t nameId;     // string id, then the perflib name index once opened
    WCHAR name[kTextChars];
    int32_t helpId;     // -1, then the perflib help index once opened
    WCHAR help[kTextChars];
};

constexpr int kRowCount = 22;  // the object and 21 counters, without the end row

// The table of this process: row 0 the object, rows 1..21 the counters, row 22
// the end row.
CounterRowT* CounterTable();

// Bytes of a row's value in the counter block.
inline DWORD CounterSize(int32_t kind) { return kind == kindRaw64 || kind == kindRate64 ? 8 : 4; }
DWORD CounterType(int32_t kind);

// The library's string table (Russian names); empty for an unknown id.
std::u16string LoadTableString(int32_t id);

}  // namespace counters
