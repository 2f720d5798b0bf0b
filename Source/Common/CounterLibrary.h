// The late binding of a counter writer to the counter library: found through
// the library's performance key, loaded by path, used only while the counters
// are registered. Every failure leaves the binding without exports, so that
// counting silently does nothing.
#pragma once

#include "Platform/Base/Types.h"

class CCounterLibrary {
public:
    CCounterLibrary();
    ~CCounterLibrary();
    CCounterLibrary(const CCounterLibrary&) = delete;
    CCounterLibrary& operator=(const CCounterLibrary&) = delete;

    // The export of that name, or null when unbound or missing.
    void* Resolve(const char* name) const;
    bool IsBound() const { return module_ != nullptr; }

private:
    HMODULE module_ = nullptr;
};
