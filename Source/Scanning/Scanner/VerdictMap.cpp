/*
 * Looks an engine code up in a fixed switch and hands back the verdict, the counter slot and a
 * flag for recognised codes.
 */
#include "VerdictMap.h"

#include "ScanCounters.h"

namespace scanner {

VerdictT MapEngineCode(LONG engineCode)
{
    switch (engineCode) {
    case 0: return {sresultClean, slotClean, true};
    case 1: return {sresultInfected, slotInfected, true};
    case 2: return {sresultCurred, slotCured, true};
    // Same verdict as code 1; only the slot differs.
    case 3: return {sresultInfected, slotSuspicious, true};
    case 4:
    case 5: return {sresultNonScanned, slotNotScanned, true};
    case 6: return {sresultScanError, slotCancelled, true};
    case 64: return {sresultDamaged, slotCorrupted, true};
    case -1: return {sresultScanError, slotNotScanned, true};
    default: return {sresultScanError, 0, false};
    }
}

}  // namespace scanner
