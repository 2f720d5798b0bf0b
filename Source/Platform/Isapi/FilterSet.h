// The filter libraries the proxy loaded, in the order their notifications are
// called: by the priority each asked for (high first), then as configured.
// Each is loaded once for the life of the proxy: GetFilterVersion when it is
// loaded, TerminateFilter before it is unloaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Isapi/HttpFilter.h"
#include "Platform/Modules/Modules.h"

namespace webproxy {

class FilterLibrary {
public:
    // Null with the reason in *error when the library cannot be loaded, lacks
    // an export, or its GetFilterVersion answers FALSE.
    static std::unique_ptr<FilterLibrary> Load(const std::string& path, std::string* error);
    ~FilterLibrary();
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;

    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }
    DWORD flags() const { return flags_; }
    // The notifications it gets on the proxy's (non-secure) port.
    bool wants(DWORD notification) const;
    DWORD call(HTTP_FILTER_CONTEXT* context, DWORD notification, LPVOID data) const
    {
        return proc_(context, notification, data);
    }

private:
    FilterLibrary() = default;

    std::string path_;
    std::string description_;
    HMODULE module_ = nullptr;
    DWORD flags_ = 0;
    PFN_HttpFilterProc proc_ = nullptr;
    PFN_TerminateFilter terminate_ = nullptr;
};

class FilterSet {
public:
    // Loads every library; false (with the reason) when one fails, and then
    // none stays loaded.
    bool Load(const std::vector<std::string>& paths, std::string* error);
    // TerminateFilter and unload, in reverse order.
    void Unload();
    ~FilterSet() { Unload(); }

    const std::vector<std::unique_ptr<FilterLibrary>>& filters() const { return filters_; }
    bool empty() const { return filters_.empty(); }

private:
    std::vector<std::unique_ptr<FilterLibrary>> filters_;
};

}  // namespace webproxy
