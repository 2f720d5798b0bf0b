/*
 * Backs the scanner tests with an object store over real files and a sink that remembers verdicts.
 * Add writes a file and enters its path and size under the GUID's text; openObject and closeObject
 * then keep an exclusive lock for each object, and getObjectInfo answers from the same entries.
 * The sink appends each verdict and wakes the waiting test, which blocks in WaitFor or Of. Each
 * class guards its state with its own mutex, as calls and checks may come from different threads.
 */
#include "TestObjects.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "Platform/Base/Strings.h"

namespace scannertest {

std::string GuidText(const GUID& id) { return platform::GuidToAnsi(id); }

GUID TestStore::Add(const std::string& content)
{
    GUID id{};
    CoCreateGuid(&id);
    const std::string path = folder_ + "/" + GuidText(id);
    // The temporary stream closes at the end of this statement, so the file is written before its
    // id can be looked up.
    std::ofstream(path, std::ios::binary) << content;
    std::lock_guard<std::mutex> guard(lock_);
    names_[GuidText(id)] = platform::Widen(path);
    sizes_[GuidText(id)] = content.size();
    return id;
}

void TestStore::SetPhysicalName(const GUID& id, const std::u16string& name)
{
    std::lock_guard<std::mutex> guard(lock_);
    names_[GuidText(id)] = name;
}

HRESULT TestStore::openObject(GUID id, AccessTypeT access, ULONG* handle)
{
    if (!handle || access != accessXLock) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string key = GuidText(id);
    if (!names_.count(key)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // An object never opened has no entry yet; operator[] creates it as false, which means
    // unlocked.
    if (locked_[key]) return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
    locked_[key] = true;
    *handle = nextHandle_++;
    handles_[*handle] = key;
    ++open_;
    return S_OK;
}

HRESULT TestStore::closeObject(ULONG* handle)
{
    if (!handle) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = handles_.find(*handle);
    if (it == handles_.end()) return E_HANDLE;
    locked_[it->second] = false;
    handles_.erase(it);
    *handle = 0;
    --open_;
    return S_OK;
}

HRESULT TestStore::getObjectInfo(GUID id, ObjectInfoT* info)
{
    if (!info) return E_POINTER;
    if (FAILED(failInfo.load())) return failInfo.load();
    std::lock_guard<std::mutex> guard(lock_);
    const std::string key = GuidText(id);
    if (!names_.count(key)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    info->id = id;
    info->len = sizes_[key];
    info->physicalName = SysAllocString(names_[key].c_str());
    return S_OK;
}

HRESULT TestSink::scanningCompleted(GUID task, GUID object, ScanningResultT result, BSTR virus)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the failure is decided: with failNext at 1, a call that fails and its repeat
    // leave two verdicts.
    verdicts_.push_back({task, object, result, platform::Narrow(virus ? virus : u"")});
    arrived_.notify_all();
    if (failNext.load() > 0) {
        --failNext;
        return E_FAIL;
    }
    return S_OK;
}

bool TestSink::WaitFor(size_t count, int milliseconds)
{
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                             [&] { return verdicts_.size() >= count; });
}

std::vector<Verdict> TestSink::Verdicts()
{
    std::lock_guard<std::mutex> guard(lock_);
    return verdicts_;
}

Verdict TestSink::Of(const GUID& task, int milliseconds)
{
    std::unique_lock<std::mutex> guard(lock_);
    Verdict found{};
    // The predicate also runs before the first wait, so a verdict already there is returned at
    // once; on timeout the result stays zeroed.
    const bool came = arrived_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] {
        for (const Verdict& v : verdicts_) {
            if (v.task == task) {
                found = v;
                return true;
            }
        }
        return false;
    });
    EXPECT_TRUE(came) << "no verdict for task " << GuidText(task);
    return found;
}

}  // namespace scannertest
