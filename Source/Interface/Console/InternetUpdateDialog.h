// Dialog 130 "Настройка обновления через интернет": edits the page's
// InternetUpdateSettings; OK keeps what the controls hold, Cancel nothing.
#pragma once

#include "InternetUpdateSettings.h"

namespace ubraconsole {

// Modal, owned by `owner`; IDOK or IDCANCEL (-1 when it could not be shown).
INT_PTR ShowInternetUpdateDialog(HWND owner, InternetUpdateSettings& settings);

}  // namespace ubraconsole
