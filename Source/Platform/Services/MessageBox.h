// Message boxes belong to the window model; this header stays for the
// programs that include it.
#pragma once

#include "Platform/Ui/Dialogs.h"
