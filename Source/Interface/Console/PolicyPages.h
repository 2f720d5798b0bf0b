// The pages of the create-policy wizard (name, groups, trusted servers,
// skipped types) and of a policy's sheet (general, groups, servers, types),
// each holding a reference to the sheet data.
#pragma once

#include "PolicySheetData.h"

namespace ubraconsole {

HRESULT AddPolicyWizardPages(LPPROPERTYSHEETCALLBACK callback, PolicySheetData* data);
HRESULT AddPolicySheetPages(LPPROPERTYSHEETCALLBACK callback, PolicySheetData* data);

}  // namespace ubraconsole
