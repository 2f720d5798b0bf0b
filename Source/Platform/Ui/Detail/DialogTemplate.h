// Dialog templates, read from their binary form (DLGTEMPLATE, or the extended
// DLGTEMPLATEEX that the resource compiler writes).
#pragma once

#include <string>
#include <vector>

#include "Platform/Ui/Dialogs.h"

namespace platform::ui {

struct DialogItem {
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string className;
    bool titleIsOrdinal = false;
    WORD titleOrdinal = 0;
    std::u16string title;
};

struct DialogTemplateData {
    bool extended = false;
    DWORD helpId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::u16string menu;
    std::u16string className;
    std::u16string caption;
    WORD fontSize = 0;
    WORD fontWeight = 0;
    std::u16string fontName;
    std::vector<DialogItem> items;
};

// False for bytes that are not a template (or that run past `size`).
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplateData& out);

}  // namespace platform::ui
