// One scan task as it travels through the completion port, and the stop
// packet that ends a scan thread (the same record with only the stop mark).
#pragma once

#include <memory>

#include "Interfaces/Scanner.h"
#include "Interfaces/Vault.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Windows.h"

namespace scanner {

struct ScanTask {
    OVERLAPPED overlapped{};              // all zero when posted
    CComPtr<IObjectStore> store;          // the caller's object store
    CComPtr<IScannerMgrEvents> sink;      // scanExQ's sink; empty for scanEx
    GUID clientId{};                      // scanEx's client; zero for scanExQ
    GUID objectId{};
    ULONG option = 0;                     // bit 0: scanNoCure
    GUID taskId{};
    LONG stopMark = 0;                    // -1 in a stop packet

    static constexpr LONG kStopMark = -1;
    bool IsStop() const { return stopMark == kStopMark; }
    // The task whose header the port handed back.
    static ScanTask* FromOverlapped(OVERLAPPED* overlapped) { return reinterpret_cast<ScanTask*>(overlapped); }
};
static_assert(offsetof(ScanTask, overlapped) == 0);

using ScanTaskPtr = std::unique_ptr<ScanTask>;

}  // namespace scanner
