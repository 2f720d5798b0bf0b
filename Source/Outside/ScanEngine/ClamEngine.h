// One compiled signature engine of the library, loaded from the databases
// folder. Compiled once, it is shared by every scan thread at once.
#pragma once

#include <clamav.h>

#include <string>

#include "Interfaces/ScanEngine.h"

namespace scanengine {

class CClamEngine {
public:
    CClamEngine() = default;
    ~CClamEngine();
    CClamEngine(const CClamEngine&) = delete;
    CClamEngine& operator=(const CClamEngine&) = delete;

    // Loads and compiles every database of `basesFolder`, staged through a
    // private folder under `tempFolder`; one scan is bounded by `scanTimeMs`.
    // `cleanCache` keeps libclamav's cache of files found clean, so that a
    // file seen before is not scanned again.
    HRESULT Load(const std::string& basesFolder, const std::string& tempFolder, unsigned scanTimeMs,
                 bool cleanCache = true);
    // Fills the result record; the HRESULT says whether the scan ran.
    HRESULT Scan(const std::string& path, ULONG flags, EngineResultT& result) const;
    EngineBasesInfoT Info() const { return info_; }

private:
    struct cl_engine* engine_ = nullptr;
    EngineBasesInfoT info_{};
};

}  // namespace scanengine
