// The system's own result codes: one table per facility (the .def files beside
// this header, each entry UBRA_CODE(NAME, VALUE, "text")), a constexpr HRESULT
// per code, and the whole list for the message library's generator and tests.
//
// Severity sits in the top two bits (00 success, 01 information, 10 warning,
// 11 error) and the facility in bits 16-28.
#pragma once

#include <cstddef>

#include "Platform/Base/Types.h"

constexpr WORD FACILITY_UBRA_COM = 0x101;
constexpr WORD FACILITY_UBRA_SYSTEM = 0x102;
constexpr WORD FACILITY_UBRA_SCANNER = 0x103;
constexpr WORD FACILITY_UBRA_CONFIG = 0x104;
constexpr WORD FACILITY_UBRA_HISTORY = 0x105;
constexpr WORD FACILITY_UBRA_FILTER = 0x106;
constexpr WORD FACILITY_UBRA_RULES = 0x107;
constexpr WORD FACILITY_UBRA_WATCHDOG = 0x10B;
constexpr WORD FACILITY_UBRA_UPDATER = 0x10C;
constexpr WORD FACILITY_UBRA_SCHEDULER = 0x10D;

// The lowest and highest of the system's facilities: codes whose facility lies
// between them have their texts in the message library.
constexpr WORD FACILITY_UBRA_FIRST = FACILITY_UBRA_COM;
constexpr WORD FACILITY_UBRA_LAST = FACILITY_UBRA_SCHEDULER;

#define UBRA_CODE(name, value, text) constexpr HRESULT name = static_cast<HRESULT>(value##u);
#include "Common/Codes/Com.def"
#include "Common/Codes/System.def"
#include "Common/Codes/Scanner.def"
#include "Common/Codes/Config.def"
#include "Common/Codes/History.def"
#include "Common/Codes/Filter.def"
#include "Common/Codes/Rules.def"
#include "Common/Codes/Watchdog.def"
#include "Common/Codes/Updater.def"
#include "Common/Codes/Scheduler.def"
#undef UBRA_CODE

namespace ubra::codes {

struct ResultCodeInfo {
    HRESULT code;
    WORD facility;  // the facility of the table the code is listed in
    const char* name;
    const char* text;  // plain English, without line break
};

// Every code of every table, table by table.
inline constexpr ResultCodeInfo kResultCodes[] = {
#define UBRA_CODE(name, value, text) {name, UBRA_TABLE_FACILITY, #name, text},
#define UBRA_TABLE_FACILITY FACILITY_UBRA_COM
#include "Common/Codes/Com.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_SYSTEM
#include "Common/Codes/System.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_SCANNER
#include "Common/Codes/Scanner.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_CONFIG
#include "Common/Codes/Config.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_HISTORY
#include "Common/Codes/History.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_FILTER
#include "Common/Codes/Filter.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_RULES
#include "Common/Codes/Rules.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_WATCHDOG
#include "Common/Codes/Watchdog.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_UPDATER
#include "Common/Codes/Updater.def"
#undef UBRA_TABLE_FACILITY
#define UBRA_TABLE_FACILITY FACILITY_UBRA_SCHEDULER
#include "Common/Codes/Scheduler.def"
#undef UBRA_TABLE_FACILITY
#undef UBRA_CODE
};

inline constexpr size_t kResultCodeCount = sizeof(kResultCodes) / sizeof(kResultCodes[0]);

// The text of one of the system's codes, or null when it is none of them.
constexpr const char* ResultCodeText(HRESULT code)
{
    for (const auto& entry : kResultCodes)
        if (entry.code == code) return entry.text;
    return nullptr;
}

namespace detail {

constexpr bool EveryCodeInItsTablesFacility()
{
    for (const auto& entry : kResultCodes)
        if (((static_cast<uint32_t>(entry.code) >> 16) & 0x1FFF) != entry.facility) return false;
    return true;
}

constexpr bool NoValueTwice()
{
    for (size_t i = 0; i < kResultCodeCount; ++i)
        for (size_t j = i + 1; j < kResultCodeCount; ++j)
            if (kResultCodes[i].code == kResultCodes[j].code) return false;
    return true;
}

}  // namespace detail

static_assert(detail::EveryCodeInItsTablesFacility(), "a result code is listed in another facility's table");
static_assert(detail::NoValueTwice(), "two result codes share a value");

}  // namespace ubra::codes
