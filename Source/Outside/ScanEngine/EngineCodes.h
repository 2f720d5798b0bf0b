// What the engine answers: the database codes of init and the result codes of
// a scan.
#pragma once

#include "Platform/Base/Errors.h"
#include "Platform/Base/Types.h"

namespace scanengine {

// init: the databases folder is missing or cannot be read.
constexpr HRESULT VRX_E_BASES_FOLDER = static_cast<HRESULT>(0x8004025Cu);
// init: the folder holds no database file.
constexpr HRESULT VRX_E_BASES_EMPTY = static_cast<HRESULT>(0x8004025Du);
// init: a database file is damaged (it cannot be read or compiled).
constexpr HRESULT VRX_E_BASES_DAMAGED = static_cast<HRESULT>(0x8004025Eu);

// The code of a result record.
enum EngineCodeT : LONG {
    codeClean = 0,
    codeInfected = 1,
    codeCured = 2,
    codeSuspicious = 3,
    codeNotScanned = 4,
    codeCancelled = 6,
    codeCorrupted = 64,
    codeFailure = -1,
};

}  // namespace scanengine
