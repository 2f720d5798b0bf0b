/*
 * Binds once, at construction, to the library named in the registry; an early exit leaves module_
 * null, and Resolve then answers null.
 */
#include "Common/CounterLibrary.h"

#include "Common/RegistryKey.h"
#include "Platform/Windows.h"

namespace {
constexpr const char16_t* kPerformanceKey =
    u"SYSTEM\\CurrentControlSet\\Services\\Anti-Virus VN for MS ISA\\Performance";
}

CCounterLibrary::CCounterLibrary()
{
    // Read access only: a writer that may not write the key still counts.
    CRegistryKey key;
    if (FAILED(key.Open(kPerformanceKey, KEY_READ, HKEY_LOCAL_MACHINE))) return;
    DWORD status = 0;
    // A missing value and any status other than 1 both leave the object unbound.
    if (FAILED(key.QueryDword(u"Registry status", &status)) || status != 1) return;
    WCHAR* library = nullptr;
    if (SUCCEEDED(key.QueryString(u"Library", &library, nullptr, 1)) && library != nullptr) {
        module_ = LoadLibraryW(library);
    }
    key.FreeDetached(&library);
}

CCounterLibrary::~CCounterLibrary()
{
    // Pointers obtained from Resolve must not be used after this, since their code may be
    // unmapped.
    if (module_ != nullptr) FreeLibrary(module_);
}

void* CCounterLibrary::Resolve(const char* name) const
{
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
}
