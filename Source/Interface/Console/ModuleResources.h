// The snap-in's module as its parts see it: the instance handle its resources
// are found by (DllMain gives it), its file path and its texts.
#pragma once

#include <string>

#include "Platform/Windows.h"

namespace ubraconsole {

// Set once, by DllMain, before any object of the module exists.
void SetModuleInstance(HINSTANCE instance);
// The module's handle, for its resources.
HINSTANCE ModuleInstance();
// The module's full file path.
std::u16string ModulePath();
// A string of the module's string table; empty when it has none.
std::u16string LoadText(UINT id);

}  // namespace ubraconsole
