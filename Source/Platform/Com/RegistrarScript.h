// A registration script parsed into its key tree. Internal to the platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Types.h"
#include "Platform/Com/Registrar.h"

namespace platform {

struct RegistrarValue {
    std::u16string name;  // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistrarKey {
    enum class Flag { None, ForceRemove, NoRemove, Delete };
    std::u16string name;
    Flag flag = Flag::None;
    bool hasDefault = false;
    RegistrarValue defaultValue;
    std::vector<RegistrarValue> values;
    std::vector<RegistrarKey> children;
};

struct RegistrarRoot {
    HKEY root;
    std::vector<RegistrarKey> keys;
};

class RegistrarScript {
public:
    // False with the line and the reason in `error`.
    static bool Parse(std::u16string_view text, const RegistrarReplacements& replacements,
                      std::vector<RegistrarRoot>& roots, std::string& error);
};

}  // namespace platform
