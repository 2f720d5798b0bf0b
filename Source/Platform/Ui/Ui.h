// The window model: windows, dialogs from templates, the controls, property
// sheets and wizards, message boxes, window timers, resources; and, for the
// driver and front ends, the whole model (Desktop.h, Driver.h).
#pragma once

#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Dialogs.h"
#include "Platform/Ui/PropertySheets.h"
#include "Platform/Ui/Resources.h"
#include "Platform/Ui/WindowTypes.h"
#include "Platform/Ui/Windowing.h"
