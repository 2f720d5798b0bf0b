// The engine's option bits made from the scanner's scan options.
#pragma once

#include "Platform/Base/Types.h"

namespace scanner {

// Scan options (ScanOptionsT).
constexpr ULONG scanoptCure = 0x01;
constexpr ULONG scanoptArchives = 0x02;
constexpr ULONG scanoptPacked = 0x04;
constexpr ULONG scanoptRedundant = 0x08;
constexpr ULONG scanoptWarnings = 0x10;
constexpr ULONG scanoptMailBases = 0x20;
constexpr ULONG scanoptMailPlain = 0x40;

// Every scan call carries these.
constexpr ULONG kEngineTimeout = 600000;
constexpr ULONG kEngineMarker = 0x66666666;

ULONG ToEngineFlags(ULONG scanOptions);
// Cure only when the options ask for it and the task does not forbid it.
bool UseCure(ULONG scanOptions, ULONG taskOption);

}  // namespace scanner
