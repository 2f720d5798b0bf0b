// The dialog manager's inside, shared by dialogs, property sheets and message
// boxes.
#pragma once

#include <memory>

#include "Platform/Ui/Detail/DialogTemplate.h"
#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::ui {

struct DialogCreation {
    HINSTANCE instance = nullptr;
    const DialogTemplateData* dialogTemplate = nullptr;
    TemplateOrigin origin;
    HWND parent = nullptr;
    DLGPROC procedure = nullptr;
    LPARAM param = 0;
    bool modal = false;
    // The state the dialog's window keeps (property sheets, message boxes).
    std::shared_ptr<ControlState> state;
    // Where the dialog goes inside its parent (property pages), in pixels.
    bool placeAt = false;
    POINT place{};
};

// Makes the dialog and its controls and sends WM_SETFONT (when the template
// names a font) and WM_INITDIALOG; shows it when its template says so.
HWND CreateDialogFromTemplate(const DialogCreation& creation);
// Runs the modal loop of a dialog made for it (owner disabled meanwhile) and
// destroys it; the value given to EndDialog.
INT_PTR RunModalDialog(HWND dialog, HWND owner);
// The template `name` of the module (RT_DIALOG).
bool LoadDialogTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplateData& out, TemplateOrigin& origin);
// Dialog units to pixels for a font of `pointSize`.
void BaseUnitsFor(int pointSize, int* baseX, int* baseY);
// The desktop's size: top-level windows are placed within it.
constexpr int kDesktopWidth = 1280;
constexpr int kDesktopHeight = 1024;

}  // namespace platform::ui
