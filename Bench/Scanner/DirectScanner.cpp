/*
 * Scans files by calling the engine directly, timing the load and each round. The constructor
 * loads the databases once, or ends the process if that fails, and each Scan shares that engine
 * among its threads. The threads take paths from a common counter, so one busy with a large file
 * does not hold up the rest.
 */
#include "DirectScanner.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "EngineCodes.h"
#include "ScanEngine.h"

namespace scannerbench {

using Clock = std::chrono::steady_clock;

DirectScanner::DirectScanner(const std::string& basesFolder, const std::string& tempFolder, bool cleanCache)
    : engine_(std::make_unique<scanengine::CClamEngine>())
{
    const auto start = Clock::now();
    const HRESULT hr = engine_->Load(basesFolder, tempFolder, CScanEngine::kScanTimeMs, cleanCache);
    loadSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    if (FAILED(hr)) {
        std::fprintf(stderr, "libclamav could not load the databases of %s (0x%08X)\n", basesFolder.c_str(),
                     static_cast<unsigned>(hr));
        std::exit(1);
    }
    signatures_ = engine_->Info().virusCount;
}

RoundT DirectScanner::Scan(const std::vector<std::string>& paths, unsigned threads, unsigned long flags) const
{
    std::atomic<size_t> next{0};
    std::atomic<unsigned> clean{0}, infected{0}, other{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic increment gives each index to one thread, which stops at its first index
            // past the end.
            for (size_t i; (i = next++) < paths.size();) {
                EngineResultT result{};
                engine_->Scan(paths[i], flags, result);
                if (result.code == scanengine::codeClean) ++clean;
                else if (result.code == scanengine::codeInfected || result.code == scanengine::codeSuspicious) ++infected;
                else ++other;
            }
        });
    }
    // The counts are final only after the joins, so the time includes starting the threads and
    // waiting for the slowest.
    for (std::thread& thread : pool) thread.join();
    return {std::chrono::duration<double>(Clock::now() - start).count(), clean, infected, other};
}

}  // namespace scannerbench
