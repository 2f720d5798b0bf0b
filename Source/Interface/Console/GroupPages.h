// The pages of the create-group wizard (name, then clients) and of a group's
// sheet (general, then clients), each holding a reference to the sheet data.
#pragma once

#include "GroupSheetData.h"

namespace ubraconsole {

HRESULT AddGroupWizardPages(LPPROPERTYSHEETCALLBACK callback, GroupSheetData* data);
HRESULT AddGroupSheetPages(LPPROPERTYSHEETCALLBACK callback, GroupSheetData* data);

}  // namespace ubraconsole
