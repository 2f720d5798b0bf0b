// The engine object that new scans use. Each scan holds a lease on the engine
// it started with; a reload puts a new engine in the slot, and the old one is
// uninitialised and released when its last scan lets go of it, never while a
// scan thread still uses it.
#pragma once

#include <memory>
#include <mutex>

#include "Interfaces/ScanEngine.h"
#include "Platform/Com/ComPtr.h"

namespace scanner {

class CEngineLease {
public:
    explicit CEngineLease(IScanEngine* engine) : engine_(engine) {}
    ~CEngineLease();
    CEngineLease(const CEngineLease&) = delete;
    CEngineLease& operator=(const CEngineLease&) = delete;

    IScanEngine* get() const { return engine_; }
    // Released without uninitialising it (the manager's destruction).
    void SkipUninit() { uninit_ = false; }

private:
    CComPtr<IScanEngine> engine_;
    bool uninit_ = true;
};

using EngineLeasePtr = std::shared_ptr<CEngineLease>;

class CEngineSlot {
public:
    // The current engine, held until the returned lease is dropped; null when
    // no engine is loaded.
    EngineLeasePtr Acquire() const;
    // Puts `engine` (may be null) in the slot; the previous engine goes when
    // its last lease does.
    void Replace(IScanEngine* engine);
    // Empties the slot; the engine goes without uninit once no scan holds it.
    void Clear(bool uninit);
    bool Empty() const;

private:
    mutable std::mutex lock_;
    EngineLeasePtr current_;
};

}  // namespace scanner
