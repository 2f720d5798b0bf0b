// Combo boxes: a list of texts with a selection (CBS_DROPDOWNLIST), or a
// text of its own with a list to pick from (CBS_DROPDOWN, CBS_SIMPLE). A
// user's choice sends CBN_SELCHANGE; setting the selection by message does
// not, as on Windows. A drop-down list's window text is its selected text.
#include <algorithm>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

struct ComboItem {
    std::u16string text;
    LPARAM data = 0;
};

class ComboBoxState : public ControlState {
public:
    std::vector<ComboItem> items;
    int selection = CB_ERR;

    const char* Kind() const override { return "comboBox"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        out.MemberBool("dropList", (window.style & 0x3u) == CBS_DROPDOWNLIST);
        out.Key("items").BeginArray();
        for (const ComboItem& item : items) out.String(item.text);
        out.EndArray();
        out.Member("selection", static_cast<int64_t>(selection));
    }
};

bool IsDropList(DWORD style) { return (style & 0x3u) == CBS_DROPDOWNLIST; }

// Under the lock: the window text follows the selection of a drop-down list.
void FollowSelection(Window& record, ComboBoxState& state)
{
    if (!IsDropList(record.style) && state.selection == CB_ERR) return;
    if (state.selection >= 0 && state.selection < static_cast<int>(state.items.size()))
        record.text = state.items[static_cast<size_t>(state.selection)].text;
    else if (IsDropList(record.style))
        record.text.clear();
}

int FindString(const ComboBoxState& state, int after, std::u16string_view text, bool exact)
{
    const int count = static_cast<int>(state.items.size());
    for (int step = 1; step <= count; ++step) {
        const int index = (after + step + count) % count;
        const std::u16string& candidate = state.items[static_cast<size_t>(index)].text;
        const bool match = exact ? WideCompareNoCase(candidate, text) == 0
                                 : candidate.size() >= text.size() &&
                                       WideCompareNoCase(std::u16string_view(candidate).substr(0, text.size()), text) == 0;
        if (match) return index;
    }
    return CB_ERR;
}

LRESULT ComboBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<ComboBoxState>(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    bool changed = true;
    {
        LockedWindow record(window);
        auto& items = state->items;
        const int count = static_cast<int>(items.size());
        const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
        switch (message) {
        case CB_ADDSTRING:
        case CB_INSERTSTRING: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            ComboItem item{text ? std::u16string(text) : std::u16string(), 0};
            int at = count;
            if (message == CB_INSERTSTRING && index >= 0) {
                if (index > count) return CB_ERR;
                at = index;
            } else if (message == CB_ADDSTRING && (record->style & CBS_SORT)) {
                at = static_cast<int>(std::upper_bound(items.begin(), items.end(), item,
                                                       [](const ComboItem& a, const ComboItem& b) {
                                                           return WideCompareNoCase(a.text, b.text) < 0;
                                                       }) -
                                      items.begin());
            }
            items.insert(items.begin() + at, std::move(item));
            if (state->selection >= at) ++state->selection;
            result = at;
            break;
        }
        case CB_DELETESTRING:
            if (index < 0 || index >= count) return CB_ERR;
            items.erase(items.begin() + index);
            if (state->selection == index) state->selection = CB_ERR;
            else if (state->selection > index) --state->selection;
            FollowSelection(*record, *state);
            result = count - 1;
            break;
        case CB_RESETCONTENT:
            items.clear();
            state->selection = CB_ERR;
            FollowSelection(*record, *state);
            break;
        case CB_GETCOUNT: changed = false; result = count; break;
        case CB_GETCURSEL: changed = false; result = state->selection; break;
        case CB_SETCURSEL:
            state->selection = index >= 0 && index < count ? index : CB_ERR;
            FollowSelection(*record, *state);
            result = state->selection;
            break;
        case CB_GETLBTEXT: {
            changed = false;
            if (index < 0 || index >= count || !lParam) return CB_ERR;
            const std::u16string& text = items[static_cast<size_t>(index)].text;
            auto* out = reinterpret_cast<LPWSTR>(lParam);
            text.copy(out, text.size());
            out[text.size()] = 0;
            result = static_cast<LRESULT>(text.size());
            break;
        }
        case CB_GETLBTEXTLEN:
            changed = false;
            result = index >= 0 && index < count ? static_cast<LRESULT>(items[static_cast<size_t>(index)].text.size())
                                                 : CB_ERR;
            break;
        case CB_GETITEMDATA:
            changed = false;
            result = index >= 0 && index < count ? items[static_cast<size_t>(index)].data : CB_ERR;
            break;
        case CB_SETITEMDATA:
            if (index < 0 || index >= count) return CB_ERR;
            items[static_cast<size_t>(index)].data = lParam;
            changed = false;
            break;
        case CB_FINDSTRING:
        case CB_FINDSTRINGEXACT:
            changed = false;
            if (!lParam || count == 0) return CB_ERR;
            result = FindString(*state, index, reinterpret_cast<LPCWSTR>(lParam), message == CB_FINDSTRINGEXACT);
            break;
        case CB_SELECTSTRING: {
            if (!lParam || count == 0) return CB_ERR;
            const int found = FindString(*state, index, reinterpret_cast<LPCWSTR>(lParam), false);
            if (found != CB_ERR) {
                state->selection = found;
                FollowSelection(*record, *state);
            }
            result = found;
            break;
        }
        case CB_SHOWDROPDOWN: changed = false; result = TRUE; break;
        case CB_GETDROPPEDSTATE: changed = false; result = FALSE; break;
        case CB_LIMITTEXT: changed = false; result = TRUE; break;
        default: changed = false; break;
        }
    }
    switch (message) {
    case CB_ADDSTRING: case CB_INSERTSTRING: case CB_DELETESTRING: case CB_RESETCONTENT:
    case CB_SETCURSEL: case CB_SELECTSTRING: case CB_GETCOUNT: case CB_GETCURSEL: case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: case CB_GETITEMDATA: case CB_SETITEMDATA: case CB_FINDSTRING: case CB_FINDSTRINGEXACT:
    case CB_SHOWDROPDOWN: case CB_GETDROPPEDSTATE: case CB_LIMITTEXT:
        if (changed) Touch();
        return result;
    case WM_SETFOCUS: NotifyParentCommand(window, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParentCommand(window, CBN_KILLFOCUS); return 0;
    case WM_SETTEXT: {
        // A drop-down list shows only its items: its text is the item it selects.
        bool dropList = false;
        {
            LockedWindow record(window);
            dropList = IsDropList(record->style);
            if (dropList) {
                const auto* text = reinterpret_cast<LPCWSTR>(lParam);
                const int found = text ? FindString(*state, -1, text, true) : CB_ERR;
                if (found == CB_ERR) return CB_ERR;
                state->selection = found;
                FollowSelection(*record, *state);
            }
        }
        if (dropList) {
            Touch();
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass ComboBoxClass()
{
    WindowClass windowClass;
    windowClass.name = WC_COMBOBOXW;
    windowClass.procedure = &ComboBoxProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> {
        return std::make_shared<ComboBoxState>();
    };
    return windowClass;
}

// A user's choice of an item: the selection changes and the parent hears of it.
bool ChooseComboItem(HWND window, int index)
{
    const auto state = StateOf<ComboBoxState>(window);
    if (!state) return false;
    {
        LockedWindow record(window);
        if (index < 0 || index >= static_cast<int>(state->items.size())) return false;
        if (!WindowTable::Instance().Reachable(window, false)) return false;
        state->selection = index;
        FollowSelection(*record, *state);
    }
    Touch();
    SetFocus(window);
    NotifyParentCommand(window, CBN_SELCHANGE);
    NotifyParentCommand(window, CBN_SELENDOK);
    return true;
}

}  // namespace platform::ui
