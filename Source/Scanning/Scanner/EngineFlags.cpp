/*
 * Translates scan options into engine flags through a table of bit pairs, and decides whether a
 * scan may cure.
 */
#include "EngineFlags.h"

#include "Interfaces/ScanEngine.h"
#include "Interfaces/Scanner.h"

namespace scanner {

namespace {
struct FlagRow {
    ULONG option;
    ULONG flag;
};
constexpr FlagRow kFlagRows[] = {
    {scanoptArchives, VRX_O_M_ARCHIVED},   {scanoptPacked, VRX_O_M_PACKED},
    {scanoptRedundant, VRX_O_M_REDUNDANT}, {scanoptWarnings, VRX_O_M_WARNINGS},
    {scanoptMailBases, VRX_O_M_MAILBASES}, {scanoptMailPlain, VRX_O_M_MAILPLAIN},
};
// Without any object kind chosen the engine scans everything but redundant objects.
constexpr ULONG kDefaultFlags = VRX_O_M_ARCHIVED | VRX_O_M_PACKED | VRX_O_M_WARNINGS | VRX_O_M_MAILBASES |
                                VRX_O_M_MAILPLAIN;
constexpr ULONG kAlwaysFlag = 0x40000;
// Bits 1 to 6, the six options in the table. The cure bit is outside the mask, so it does not
// count as a chosen kind.
constexpr ULONG kKindOptions = 0x7E;
static_assert(kDefaultFlags == 0xD30400);
}  // namespace

ULONG ToEngineFlags(ULONG scanOptions)
{
    ULONG flags = 0;
    for (const FlagRow& row : kFlagRows) {
        if (scanOptions & row.option) flags |= row.flag;
    }
    // Options 0x01 (cure alone) end here with 0xD30400, and the return makes that 0xD70400.
    if ((scanOptions & kKindOptions) == 0) flags = kDefaultFlags;
    return flags | kAlwaysFlag;
}

bool UseCure(ULONG scanOptions, ULONG taskOption)
{
    return (scanOptions & scanoptCure) != 0 && (taskOption & scanNoCure) == 0;
}

}  // namespace scanner
