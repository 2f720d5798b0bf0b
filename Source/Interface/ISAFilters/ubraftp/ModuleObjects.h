// The count of the module's live objects (filters, session filters, data
// filters, factories), on which DllCanUnloadNow answers. Each module that
// builds this library in has its own count.
#pragma once

#include <atomic>

#include "Platform/Windows.h"

namespace filters {

std::atomic<LONG>& ModuleObjects();

// A member that counts its object from construction to destruction.
class ModuleObject {
public:
    ModuleObject() { ++ModuleObjects(); }
    ~ModuleObject() { --ModuleObjects(); }
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;
};

}  // namespace filters
