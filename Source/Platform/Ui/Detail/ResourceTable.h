// The resources of the loaded modules, by module file path, as each module's
// compiled blob registered them (Platform/Ui/ResourceRegistration.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Ui/WindowTypes.h"

namespace platform::ui {

struct ResourceEntry {
    bool typeIsText = false;
    DWORD typeId = 0;
    std::u16string typeText;  // upper case
    bool nameIsText = false;
    DWORD nameId = 0;
    std::u16string nameText;  // upper case
    WORD language = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// A resource's name or type as the Win32 functions take it: a number
// (MAKEINTRESOURCE, or "#123") or a text.
struct ResourceKey {
    bool isText = false;
    DWORD id = 0;
    std::u16string text;  // upper case
    static ResourceKey From(LPCWSTR value);
    // "#201" or the text, for the model and for res:// addresses.
    std::u16string Display() const;
};

// The module file path of a module handle (null: the program); empty when
// the handle names no loaded code module.
std::u16string ModulePathOfHandle(HMODULE module);

// The entry, or null. The entry lives while its module is loaded.
const ResourceEntry* FindModuleResource(const std::u16string& modulePath, const ResourceKey& type,
                                        const ResourceKey& name, int language = -1);
// Whether the pointer is an entry of a loaded module (HRSRC and resource
// handles are entries).
bool IsLiveResource(const void* entry);

}  // namespace platform::ui
