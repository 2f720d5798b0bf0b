/*
 * Guards one compiled engine with a reader-writer lock. Scans and information queries hold the
 * lock shared while they use the engine; init and uninit hold it exclusively to replace or drop
 * the pointer. Without a loaded engine, a scan with valid arguments returns E_UNEXPECTED.
 */
#include "ScanEngine.h"

#include <mutex>

#include "EngineCodes.h"
#include "Platform/Base/Machine.h"
#include "Platform/Windows.h"

namespace {

// The engine's own setting: CleanCache 0 turns off libclamav's cache of files
// found clean (every file is scanned, also one seen before); missing or any
// other value keeps it.
bool CleanCacheSetting()
{
    platform::ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CScanEngine::kSettingsKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return true;
    DWORD value = 1;
    DWORD type = 0;
    DWORD bytes = sizeof value;
    const LONG read =
        RegQueryValueExW(key.get(), u"CleanCache", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    // A REG_DWORD of 0 is the one value that gives false; a string "0" has another type and keeps
    // the cache on.
    return read != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof value || value != 0;
}

}  // namespace

HRESULT CScanEngine::init(const WCHAR* tempFolder, const WCHAR* basesFolder, ULONG, ULONG)
{
    if (!tempFolder || !basesFolder || !*basesFolder) return E_INVALIDARG;
    auto engine = std::make_unique<scanengine::CClamEngine>();
    const HRESULT hr = engine->Load(platform::NativePath(std::u16string(basesFolder)),
                                    platform::NativePath(std::u16string(tempFolder)), kScanTimeMs,
                                    CleanCacheSetting());
    // Taken after Load, so scans continue on the old engine while the new one compiles; the swap
    // then waits for them to finish.
    std::unique_lock<std::shared_mutex> guard(lock_);
    // A failed load also drops the previous engine, so later scans fail until an init succeeds.
    engine_ = SUCCEEDED(hr) ? std::move(engine) : nullptr;
    return hr;
}

HRESULT CScanEngine::Scan(BSTR filePath, EngineOptionsT* options, EngineResultT* result)
{
    if (!result) return E_POINTER;
    // Set before the argument checks, so an early return leaves a failure record and not stale
    // data from an earlier scan.
    result->code = scanengine::codeFailure;
    result->virusName[0] = 0;
    if (!options || !filePath) return E_INVALIDARG;
    // Held until the engine's Scan returns; releasing it sooner would let uninit destroy the
    // engine in use.
    std::shared_lock<std::shared_mutex> guard(lock_);
    if (!engine_) return E_UNEXPECTED;
    return engine_->Scan(platform::NativePath(std::u16string(filePath)), options->flags, *result);
}

HRESULT CScanEngine::checkFile(BSTR filePath, EngineOptionsT* options, ULONG_PTR, EngineResultT* result, ULONG_PTR)
{
    return Scan(filePath, options, result);
}

HRESULT CScanEngine::cureFile(BSTR filePath, ULONG_PTR, EngineOptionsT* options, ULONG_PTR, EngineResultT* result,
                              ULONG_PTR)
{
    // Nothing is cured: an infected file stays infected and is reported so.
    return Scan(filePath, options, result);
}

HRESULT CScanEngine::getBasesInfo(EngineBasesInfoT* info)
{
    if (!info) return E_POINTER;
    std::shared_lock<std::shared_mutex> guard(lock_);
    if (!engine_) return E_FAIL;
    *info = engine_->Info();
    return S_OK;
}

HRESULT CScanEngine::uninit()
{
    std::unique_lock<std::shared_mutex> guard(lock_);
    engine_.reset();
    return S_OK;
}
