// The engine's result codes and what each becomes: the verdict sent to the
// client and the counter slot that it advances.
#pragma once

#include "Interfaces/Scanner.h"

namespace scanner {

struct VerdictT {
    ScanningResultT result;
    DWORD slot;   // 0: no slot counted
    bool known;   // false: the code is not one the engine may answer
};

VerdictT MapEngineCode(LONG engineCode);

}  // namespace scanner
