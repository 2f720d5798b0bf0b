// libclamav used directly: one engine, loaded and compiled exactly as the
// scan engine loads it (the same staging, time limit, temporary folder and
// cache setting), scanned from N threads of our own that take the corpus's
// files in turn.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ClamEngine.h"
#include "ScanRound.h"

namespace scannerbench {

class DirectScanner {
public:
    // Failures end the benchmark: nothing can be measured without an engine.
    DirectScanner(const std::string& basesFolder, const std::string& tempFolder, bool cleanCache);
    double LoadSeconds() const { return loadSeconds_; }
    unsigned Signatures() const { return signatures_; }

    // `flags` are the engine flags the manager passes for the same scan options.
    RoundT Scan(const std::vector<std::string>& paths, unsigned threads, unsigned long flags) const;

private:
    std::unique_ptr<scanengine::CClamEngine> engine_;
    double loadSeconds_ = 0;
    unsigned signatures_ = 0;
};

}  // namespace scannerbench
