// The classes that every process has: dialogs, static texts, edits, buttons,
// combo boxes and the common controls. Each control's file gives its class.
#pragma once

#include "Platform/Ui/Detail/WindowTable.h"

namespace platform::ui {

WindowClass DialogClass();
WindowClass StaticClass();
WindowClass EditClass();
WindowClass ButtonClass();
WindowClass ComboBoxClass();
WindowClass ListViewClass();
WindowClass UpDownClass();
WindowClass IpAddressClass();
WindowClass DateTimeClass();
WindowClass TabControlClass();

// Called once by the window table as it is made.
void RegisterBuiltInClasses(WindowTable& table);

}  // namespace platform::ui
