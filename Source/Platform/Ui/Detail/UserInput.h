// What a user does to each kind of control, as the control itself carries it
// out: each runs on the control's own thread (the driver posts it there) and
// sends the notifications a real control sends for that input.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/Controls.h"

namespace platform::ui {

// Typing characters at the caret: the number of them the edit accepted.
int TypeCharacters(HWND edit, std::u16string_view text);
bool ChooseComboItem(HWND combo, int index);
// A click on an item (the others deselected), or with Ctrl held (`add`):
// the item's selection toggles and the others keep theirs. LVN_ITEMCHANGED
// for each item whose state changed, then NM_CLICK.
bool ClickListItem(HWND list, int index, bool add);
// Clears the whole selection, as a click beside the items does.
bool ClickListEmpty(HWND list);
// Typing into the fields of an IP-address control; a field not given is
// left blank (cleared when it was filled).
bool EnterIpAddress(HWND control, const std::array<std::optional<int>, 4>& fields);
// Picking a date and time, or clearing the check box of a DTS_SHOWNONE
// picker (no value).
bool ChooseDateTime(HWND picker, const std::optional<SYSTEMTIME>& value);
// Pressing the up (positive) or down arrow `steps` times.
bool PressSpin(HWND upDown, int steps);
bool ChooseTab(HWND tab, int index);

}  // namespace platform::ui
