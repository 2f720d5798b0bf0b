/*
 * Loads filter libraries and keeps them in the order in which their notifications are called.
 * FilterSet::Load turns each configured path into a FilterLibrary, stopping and unloading
 * everything at the first failure, then sorts the list by the priority flags that each filter
 * reported through GetFilterVersion. Each FilterLibrary owns its module, so destroying the object
 * is what ends the filter and unloads the library.
 */
#include "Platform/Isapi/FilterSet.h"

#include <algorithm>
#include <cstring>

#include "Platform/Base/LastError.h"
#include "Platform/Base/Strings.h"

namespace webproxy {

namespace {

// Order rank of the flags: high 0, medium 1, low (or none) 2.
int Rank(DWORD flags)
{
    // The higher flag wins when a filter sets more than one.
    if (flags & SF_NOTIFY_ORDER_HIGH) return 0;
    if (flags & SF_NOTIFY_ORDER_MEDIUM) return 1;
    return 2;
}

}  // namespace

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string* error)
{
    // The object owns the module from here on, so each early return below unloads it through the
    // destructor.
    std::unique_ptr<FilterLibrary> filter(new FilterLibrary());
    filter->path_ = path;
    const std::u16string widePath = platform::Widen(path);
    filter->module_ = LoadLibraryW(widePath.c_str());
    if (filter->module_ == nullptr) {
        *error = "cannot load the filter " + path + ": " + platform::LastLoadFailure();
        return nullptr;
    }
    auto version = reinterpret_cast<PFN_GetFilterVersion>(GetProcAddress(filter->module_, "GetFilterVersion"));
    filter->proc_ = reinterpret_cast<PFN_HttpFilterProc>(GetProcAddress(filter->module_, "HttpFilterProc"));
    filter->terminate_ = reinterpret_cast<PFN_TerminateFilter>(GetProcAddress(filter->module_, "TerminateFilter"));
    if (version == nullptr || filter->proc_ == nullptr) {
        *error = "the filter " + path + " does not export GetFilterVersion and HttpFilterProc";
        return nullptr;
    }
    HTTP_FILTER_VERSION record;
    std::memset(&record, 0, sizeof record);
    record.dwServerFilterVersion = HTTP_FILTER_REVISION;
    if (!version(&record)) {
        *error = "the filter " + path + " refused to load (GetFilterVersion answered FALSE)";
        // Cleared so that the destructor only unloads the module.
        filter->terminate_ = nullptr;  // it never started
        return nullptr;
    }
    // Ends the text even when the filter filled all 257 characters.
    record.lpszFilterDesc[SF_MAX_FILTER_DESC_LEN - 1] = '\0';
    filter->description_ = record.lpszFilterDesc;
    filter->flags_ = record.dwFlags;
    return filter;
}

FilterLibrary::~FilterLibrary()
{
    // The function lives in the module, so it must run before FreeLibrary.
    if (terminate_ != nullptr) terminate_(0);
    if (module_ != nullptr) FreeLibrary(module_);
}

bool FilterLibrary::wants(DWORD notification) const
{
    // A filter that names neither port gets the notifications of both.
    const bool port = (flags_ & SF_NOTIFY_NONSECURE_PORT) || !(flags_ & SF_NOTIFY_SECURE_PORT);
    // With flags 0x401 (secure port, raw data) this answers false for raw data; with 0x400 or
    // 0x402 it answers true.
    return port && (flags_ & notification) != 0;
}

bool FilterSet::Load(const std::vector<std::string>& paths, std::string* error)
{
    Unload();
    for (const std::string& path : paths) {
        std::unique_ptr<FilterLibrary> filter = FilterLibrary::Load(path, error);
        if (!filter) {
            Unload();
            return false;
        }
        filters_.push_back(std::move(filter));
    }
    // Stable, so filters of equal rank stay as configured: A low, B high, C without a flag become
    // B, A, C.
    std::stable_sort(filters_.begin(), filters_.end(),
                     [](const auto& a, const auto& b) { return Rank(a->flags()) < Rank(b->flags()); });
    return true;
}

// Pops from the back because a vector does not promise the order in which clear() destroys its
// elements. The order undone is the sorted one, and a second call finds nothing to do.
void FilterSet::Unload()
{
    while (!filters_.empty()) filters_.pop_back();
}

}  // namespace webproxy
