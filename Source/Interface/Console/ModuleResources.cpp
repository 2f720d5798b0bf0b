/*
 * Keeps the module handle in one atomic variable and finds the module's path and strings through
 * it.
 */
#include "ModuleResources.h"

#include <atomic>

namespace ubraconsole {
namespace {

std::atomic<HINSTANCE> g_instance{nullptr};

}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_instance.store(instance); }

HINSTANCE ModuleInstance() { return g_instance.load(); }

std::u16string ModulePath()
{
    WCHAR path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off, so it gives an empty string, as failure
    // does.
    return length > 0 && length < MAX_PATH ? std::u16string(path, length) : std::u16string();
}

std::u16string LoadText(UINT id)
{
    const WCHAR* text = nullptr;
    // A buffer size of 0 makes LoadStringW hand back a pointer into the resource, which need not
    // end in a null, so the length bounds the copy.
    const int length = LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 && text ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
}

}  // namespace ubraconsole
