// The scanner's settings and their reading from the configuration server,
// which the scanner reaches through the watchdog.
#pragma once

#include <string>

#include "Interfaces/Settings.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Windows.h"

namespace scanner {

struct ScannerSettingsT {
    std::u16string basesFolder = u"c:\\bases";
    std::u16string tempFolder = u"c:\\temp";
    ULONG threadCount = 8;
    ULONG engineQueueSize = 2000;
    ULONG scanOptions = 0;
    // The object store's folder: the only place whose files are scanned.
    std::u16string storeFolder;
};

constexpr ULONG kDefaultThreadCount = 8;
// The most scan threads the settings offer (the console's limit). The scan
// queue lets as many run at once, so that every thread the settings start
// scans: the queue is made before the settings are read.
constexpr ULONG kMostScanThreads = 32;
// A thread count from the settings is used within 1..256 (0 means the default).
constexpr ULONG kMaxThreadCount = 256;
constexpr ULONG kDefaultQueueLimit = 1024;

class CScannerConfig {
public:
    // Watchdog, configuration server and the subset's interface; failures are
    // traced with `method` (COM_E_WATCHDOG, COM_E_CFGMGR, or the failing code).
    static HRESULT OpenSubset(LPCWSTR method, ULONG subset, REFIID iid, void** out);
    // Every setting. `queueLimit` is set as soon as the queue size was read;
    // the rest only when everything was read.
    static HRESULT Read(ScannerSettingsT& settings, ULONG volatile* queueLimit);
    static HRESULT ReadScanOptions(ULONG& options);
    // The object store's folder, which bounds what may be scanned.
    static HRESULT ReadStoreFolder(LPCWSTR method, std::u16string& folder);
};

}  // namespace scanner
