/*
 * Wraps one libclamav engine: Load builds it from a staged set of database files, and Scan then
 * checks single files and translates the library's verdicts into result codes. Load has to succeed
 * first, since Scan answers E_UNEXPECTED without an engine. Scan's HRESULT tells whether a scan
 * was attempted; its outcome, failures included, is in the result.
 */
#include "ClamEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "ClamScanOptions.h"
#include "DatabaseFolder.h"
#include "EngineCodes.h"

namespace scanengine {

namespace {

// Initialises the library once per process; concurrent callers wait for the first. The outcome is
// kept, so a failure is not retried.
cl_error_t LibraryInit()
{
    static cl_error_t result = CL_SUCCESS;
    static std::once_flag once;
    std::call_once(once, [] { result = cl_init(CL_INIT_DEFAULT); });
    return result;
}

void Name(EngineResultT& result, const char* name)
{
    std::snprintf(result.virusName, sizeof(result.virusName), "%s", name ? name : "");
}

}  // namespace

CClamEngine::~CClamEngine()
{
    if (engine_) cl_engine_free(engine_);
}

HRESULT CClamEngine::Load(const std::string& basesFolder, const std::string& tempFolder, unsigned scanTimeMs,
                          bool cleanCache)
{
    if (LibraryInit() != CL_SUCCESS) return E_FAIL;
    std::vector<DatabaseFileT> files;
    HRESULT hr = CDatabaseFolder::List(basesFolder, files);
    if (FAILED(hr)) return hr;
    const std::string stage = CDatabaseFolder::Stage(files, tempFolder);
    if (stage.empty()) return E_FAIL;
    engine_ = cl_engine_new();
    if (!engine_) {
        CDatabaseFolder::RemoveStage(stage);
        return E_OUTOFMEMORY;
    }
    cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANTIME, scanTimeMs);
    // The library's own temporary files go to the engine's temporary folder.
    cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, tempFolder.c_str());
    if (!cleanCache) cl_engine_set_num(engine_, CL_ENGINE_DISABLE_CACHE, 1);
    unsigned signatures = 0;
    const cl_error_t loaded = cl_load(stage.c_str(), engine_, &signatures, CL_DB_STDOPT);
    // The signatures are in memory once cl_load returns, so the stage can go before the engine is
    // compiled, whether or not loading worked.
    CDatabaseFolder::RemoveStage(stage);
    if (loaded != CL_SUCCESS || cl_engine_compile(engine_) != CL_SUCCESS) {
        cl_engine_free(engine_);
        // Cleared so that the destructor does not free the engine again and Scan sees that there
        // is none.
        engine_ = nullptr;
        return VRX_E_BASES_DAMAGED;
    }
    // The databases' date: the newest database file's, in UTC.
    long long newest = 0;
    for (const DatabaseFileT& file : files) newest = std::max(newest, file.modified);
    const time_t stamp = static_cast<time_t>(newest);
    struct tm utc {};
    gmtime_r(&stamp, &utc);
    // tm_year counts from 1900 and tm_mon from 0: 109 and 2 become March 2009.
    info_ = {signatures, static_cast<ULONG>(utc.tm_year + 1900), static_cast<ULONG>(utc.tm_mon + 1),
             static_cast<ULONG>(utc.tm_mday)};
    return S_OK;
}

HRESULT CClamEngine::Scan(const std::string& path, ULONG flags, EngineResultT& result) const
{
    result.code = codeFailure;
    Name(result, "");
    if (!engine_) return E_UNEXPECTED;
    // Opened without following a last symbolic link: the scanner chose the file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Whatever the reason open failed, the answer is the same, and result.code stays codeFailure.
    if (fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct cl_scan_options options = ToClamOptions(flags);
    const char* virus = nullptr;
    unsigned long scanned = 0;
    const cl_error_t scan = cl_scandesc(fd, path.c_str(), &virus, &scanned, engine_, &options);
    close(fd);
    switch (scan) {
    case CL_CLEAN: result.code = codeClean; break;
    // The search from position 0 matches only at the start of the name: "Heuristics.Encrypted.Zip"
    // is suspicious, "Win.Test.Heuristics.A" is infected. A finding without a name counts as
    // infected.
    case CL_VIRUS:
        // Heuristic findings are suspicions, not identified viruses.
        result.code = (virus && std::string(virus).rfind("Heuristics.", 0) == 0) ? codeSuspicious : codeInfected;
        Name(result, virus);
        break;
    case CL_ETIMEOUT: result.code = codeCancelled; break;
    case CL_EFORMAT: result.code = codeCorrupted; break;
    default: result.code = codeFailure; break;
    }
    return S_OK;
}

}  // namespace scanengine
