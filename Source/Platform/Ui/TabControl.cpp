// Tab controls (a property sheet's tabs). A user's choice asks the parent
// with TCN_SELCHANGING, which may refuse, and tells it TCN_SELCHANGE;
// TCM_SETCURSEL changes the selection without either.
#include <algorithm>

#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

// One tab: its label, and the caller's value, which is stored only when the item's mask has
// TCIF_PARAM.
struct Tab {
    std::u16string text;
    LPARAM data = 0;
};

class TabState : public ControlState {
public:
    std::vector<Tab> tabs;
    // Zero-based index of the selected tab; -1 when there are no tabs.
    int selection = -1;

    const char* Kind() const override { return "tabControl"; }
    void Describe(JsonWriter& out, const Window&) const override
    {
        out.Key("tabs").BeginArray();
        for (const Tab& tab : tabs) out.String(tab.text);
        out.EndArray();
        out.Member("selection", selection);
    }
};

LRESULT TabProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto state = StateOf<TabState>(window);
    if (!state) return DefWindowProcW(window, message, wParam, lParam);
    // Goes through a signed type so that an index of -1 arrives as negative and fails the range
    // checks below.
    const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
    LRESULT result = 0;
    switch (message) {
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (!item) return -1;
        {
            LockedWindow record(window);
            Tab tab;
            if ((item->mask & TCIF_TEXT) && item->pszText) tab.text = item->pszText;
            if (item->mask & TCIF_PARAM) tab.data = item->lParam;
            // An index past the end appends and a negative one inserts at the front; the position
            // really used is returned.
            const int at = std::clamp(index, 0, static_cast<int>(state->tabs.size()));
            state->tabs.insert(state->tabs.begin() + at, std::move(tab));
            // The first tab becomes selected by itself. Later insertions keep the same tab
            // selected: with selection 1, inserting at 0 moves it to 2, while inserting at 2
            // leaves it at 1.
            if (state->selection < 0) state->selection = 0;
            else if (state->selection >= at && state->tabs.size() > 1) ++state->selection;
            result = at;
        }
        Touch();
        return result;
    }
    case TCM_DELETEITEM: {
        {
            LockedWindow record(window);
            if (index < 0 || index >= static_cast<int>(state->tabs.size())) return FALSE;
            state->tabs.erase(state->tabs.begin() + index);
            // Keeps the index within the shorter list: deleting the last of three tabs while it is
            // selected moves the selection from 2 to 1, and deleting the only tab gives -1.
            if (state->selection >= static_cast<int>(state->tabs.size()))
                state->selection = static_cast<int>(state->tabs.size()) - 1;
        }
        Touch();
        return TRUE;
    }
    case TCM_DELETEALLITEMS: {
        {
            LockedWindow record(window);
            state->tabs.clear();
            state->selection = -1;
        }
        Touch();
        return TRUE;
    }
    case TCM_GETITEMCOUNT: {
        LockedWindow record(window);
        return static_cast<LRESULT>(state->tabs.size());
    }
    case TCM_GETCURSEL: {
        LockedWindow record(window);
        return state->selection;
    }
    case TCM_SETCURSEL: {
        {
            LockedWindow record(window);
            if (index < 0 || index >= static_cast<int>(state->tabs.size())) return -1;
            // Success returns the previous selection, not the new one.
            result = state->selection;
            state->selection = index;
        }
        Touch();
        return result;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass TabControlClass()
{
    WindowClass windowClass;
    windowClass.name = WC_TABCONTROLW;
    windowClass.procedure = &TabProcedure;
    windowClass.builtIn = true;
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> { return std::make_shared<TabState>(); };
    return windowClass;
}

// Acts out a user's click. False means that the tab control cannot be reached, the index is out of
// range or the parent refused; choosing the tab already selected returns true without notifying
// the parent.
bool ChooseTab(HWND tab, int index)
{
    const auto state = StateOf<TabState>(tab);
    if (!state || !WindowTable::Instance().Reachable(tab, false)) return false;
    {
        LockedWindow record(tab);
        if (index < 0 || index >= static_cast<int>(state->tabs.size())) return false;
    }
    // A click on a tab takes the focus first (the page's edit loses it).
    SetFocus(tab);
    {
        // The selection is compared only after the focus has moved, because focus handlers may
        // have changed it.
        LockedWindow record(tab);
        if (index == state->selection) return true;
    }
    NMHDR notice{};
    // A nonzero answer is the refusal. The parent is called with no lock held, since its handler
    // may send messages to this control, and those take the lock.
    if (NotifyParent(tab, TCN_SELCHANGING, &notice)) return false;
    {
        LockedWindow record(tab);
        state->selection = index;
    }
    Touch();
    // Cleared so that nothing the first notification left in the structure reaches the second.
    notice = NMHDR{};
    NotifyParent(tab, TCN_SELCHANGE, &notice);
    return true;
}

}  // namespace platform::ui
