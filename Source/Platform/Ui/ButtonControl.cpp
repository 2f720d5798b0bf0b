// Buttons: push buttons, check boxes (two and three states), radio buttons
// and group boxes. A click (BM_CLICK, as a user's press) takes the focus,
// changes an automatic button's state (an automatic radio button clears the
// others of its group) and tells the parent BN_CLICKED.
#include <algorithm>

#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"

namespace platform::ui {
namespace {

DWORD TypeOf(DWORD style) { return style & BS_TYPEMASK; }

bool IsCheckType(DWORD type)
{
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

class ButtonState : public ControlState {
public:
    UINT check = BST_UNCHECKED;

    const char* Kind() const override { return "button"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        const DWORD type = TypeOf(window.style);
        const char* buttonType = "pushButton";
        if (IsCheckType(type)) buttonType = "checkBox";
        if (IsRadioType(type)) buttonType = "radioButton";
        if (type == BS_GROUPBOX) buttonType = "groupBox";
        out.Member("buttonType", buttonType);
        if (IsCheckType(type) || IsRadioType(type)) out.Member("checked", static_cast<int64_t>(check));
        if (type == BS_DEFPUSHBUTTON) out.MemberBool("default", true);
    }
};

// The automatic radio buttons of the group the button belongs to (siblings
// from the WS_GROUP at or before it up to the next WS_GROUP).
std::vector<HWND> RadioGroupOf(HWND button)
{
    std::vector<HWND> group;
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::recursive_mutex> guard(table.Lock());
    const auto record = table.Find(button);
    const auto parent = record ? table.Find(record->parent) : nullptr;
    if (!parent) return group;
    const auto& siblings = parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), button);
    if (it == siblings.end()) return group;
    auto begin = it;
    while (begin != siblings.begin()) {
        const auto sibling = table.Find(*begin);
        if (sibling && (sibling->style & WS_GROUP)) break;
        --begin;
    }
    for (auto at = begin; at != siblings.end(); ++at) {
        const auto sibling = table.Find(*at);
        if (!sibling) continue;
        if (at != begin && (sibling->style & WS_GROUP)) break;
        if (sibling->windowClass->name == WC_BUTTONW && TypeOf(sibling->style) == BS_AUTORADIOBUTTON)
            group.push_back(*at);
    }
    return group;
}

void SetCheck(HWND window, UINT check)
{
    const auto state = StateOf<ButtonState>(window);
    if (!state) return;
    {
        LockedWindow record(window);
        const DWORD type = TypeOf(record->style);
        if (!IsCheckType(type) && !IsRadioType(type)) return;
        // Two-state check boxes know only checked and unchecked.
        if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) check = BST_CHECKED;
        state->check = check;
    }
    Touch();
}

void Click(HWND window)
{
    DWORD type = 0;
    {
        LockedWindow record(window);
        if (!record || !WindowTable::Instance().Reachable(window, false)) return;
        type = TypeOf(record->style);
    }
    if (type == BS_GROUPBOX) return;
    SetFocus(window);
    const auto state = StateOf<ButtonState>(window);
    if (!state) return;
    if (type == BS_AUTOCHECKBOX) {
        UINT check;
        {
            LockedWindow record(window);
            check = state->check;
        }
        SetCheck(window, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    } else if (type == BS_AUTO3STATE) {
        UINT check;
        {
            LockedWindow record(window);
            check = state->check;
        }
        SetCheck(window, (check + 1) % 3);
    } else if (type == BS_AUTORADIOBUTTON) {
        for (const HWND other : RadioGroupOf(window))
            if (other != window) SetCheck(other, BST_UNCHECKED);
        SetCheck(window, BST_CHECKED);
    }
    NotifyParentCommand(window, BN_CLICKED);
}

LRESULT ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case BM_GETCHECK: {
        const auto state = StateOf<ButtonState>(window);
        LockedWindow record(window);
        return state && record && (IsCheckType(TypeOf(record->style)) || IsRadioType(TypeOf(record->style)))
                   ? state->check
                   : 0;
    }
    case BM_SETCHECK: SetCheck(window, static_cast<UINT>(wParam)); return 0;
    case BM_GETSTATE: {
        const auto state = StateOf<ButtonState>(window);
        LockedWindow record(window);
        UINT result = state ? state->check : 0;
        if (WindowTable::Instance().Focus(record ? record->thread : 0) == window) result |= BST_FOCUS;
        return result;
    }
    case BM_SETSTYLE: {
        {
            LockedWindow record(window);
            if (record) record->style = (record->style & ~0xFFFFu) | LOWORD(wParam);
        }
        Touch();
        return 0;
    }
    case BM_CLICK: Click(window); return 0;
    case WM_LBUTTONUP: Click(window); return 0;
    case WM_SETFOCUS:
        if (GetWindowLongW(window, GWL_STYLE) & BS_NOTIFY) NotifyParentCommand(window, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        if (GetWindowLongW(window, GWL_STYLE) & BS_NOTIFY) NotifyParentCommand(window, BN_KILLFOCUS);
        return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass ButtonClass()
{
    WindowClass windowClass;
    windowClass.name = WC_BUTTONW;
    windowClass.procedure = &ButtonProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> { return std::make_shared<ButtonState>(); };
    return windowClass;
}

}  // namespace platform::ui
