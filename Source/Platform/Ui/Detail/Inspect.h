// What the driver reads of the model's own windows beyond their messages.
#pragma once

#include <string>
#include <vector>

#include "Platform/Ui/WindowTypes.h"

namespace platform::ui {

// The titles of a property sheet's or wizard's pages, in page order.
std::vector<std::u16string> SheetPageTitles(HWND sheet);
// The type a message box was made with (MB_...); 0 for another window.
UINT MessageBoxStyle(HWND box);
// The button that declines what a message box asks (Cancel when it has one,
// else its last button: No, Ignore, ...); 0 for another window.
int MessageBoxDeclineButton(HWND box);

}  // namespace platform::ui
