// One taskpad: its group name and the title and text the component serves.
#pragma once

#include <string>

#include "Platform/Windows.h"

namespace ubraconsole {

struct TaskpadInfo {
    std::u16string group;
    std::u16string title;
    std::u16string text;

    // The descriptor with its texts from the string table.
    static TaskpadInfo Make(std::u16string group, UINT titleId, UINT textId);
};

}  // namespace ubraconsole
