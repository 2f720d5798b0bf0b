// List views: items with texts in columns, an image, a state (selected,
// focused) and the caller's value; the report view's columns; sorting by the
// caller's comparison; the image lists. Changes of an item's state send
// LVN_ITEMCHANGING and LVN_ITEMCHANGED, as on Windows, whether the user or
// a message made them.
#include <algorithm>

#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/BuiltInClasses.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Detail/Json.h"
#include "Platform/Ui/Detail/UserInput.h"

namespace platform::ui {
namespace {

struct ListItem {
    // Never empty: column 0 is read without a check in several places. The vector only grows, when
    // a text is set for a later column.
    std::vector<std::u16string> texts{std::u16string()};  // column 0 first
    int image = 0;
    // LVIS_ bits. ChangeState is the one place that writes them, so that the parent is asked and
    // told about each change.
    UINT state = 0;
    LPARAM data = 0;
};

struct ListColumn {
    std::u16string text;
    int width = 100;
    int format = LVCFMT_LEFT;
};

// Everything here is shared with the message handlers and is read and written under the window's
// lock. Items and columns are independent of each other: an item may hold more or fewer texts than
// there are columns.
class ListViewState : public ControlState {
public:
    std::vector<ListItem> items;
    std::vector<ListColumn> columns;
    HIMAGELIST normalImages = nullptr;
    HIMAGELIST smallImages = nullptr;
    HIMAGELIST stateImages = nullptr;
    DWORD extendedStyle = 0;

    const char* Kind() const override { return "listView"; }
    void Describe(JsonWriter& out, const Window& window) const override
    {
        static const char* const kViews[] = {"icon", "report", "smallIcon", "list"};
        // The mask leaves a value from 0 to 3, and the names stand in the order of LVS_ICON,
        // LVS_REPORT, LVS_SMALLICON and LVS_LIST.
        out.Member("view", kViews[window.style & LVS_TYPEMASK]);
        out.MemberBool("singleSelection", (window.style & LVS_SINGLESEL) != 0);
        out.Key("columns").BeginArray();
        for (const ListColumn& column : columns)
            out.BeginObject().Member("text", column.text).Member("width", column.width).EndObject();
        out.EndArray();
        out.Key("items").BeginArray();
        for (const ListItem& item : items) {
            out.BeginObject();
            out.Member("text", item.texts[0]);
            out.Key("subItems").BeginArray();
            // Column 0 has already gone out as "text", so the sub-items start at 1.
            for (size_t i = 1; i < item.texts.size(); ++i) out.String(item.texts[i]);
            out.EndArray();
            out.Member("image", item.image);
            out.MemberBool("selected", (item.state & LVIS_SELECTED) != 0);
            out.MemberBool("focused", (item.state & LVIS_FOCUSED) != 0);
            out.EndObject();
        }
        out.EndArray();
        DescribeImages(out, "smallImages", smallImages);
        DescribeImages(out, "normalImages", normalImages);
    }

private:
    static void DescribeImages(JsonWriter& out, const char* name, HIMAGELIST list)
    {
        const auto images = LookupGdiAs<ImageListObject>(list);
        // Without a valid image list the member is left out altogether; an empty array means that
        // a list is set but holds no images.
        if (!images) return;
        out.Key(name).BeginArray();
        for (const PictureOrigin& image : images->images)
            out.BeginObject().Member("module", image.module).Member("name", image.name).Member("index", image.index).EndObject();
        out.EndArray();
    }
};

// A copy of what the notifications need, taken under the lock, so that they can be filled in after
// it is released without touching the items.
struct StateChange {
    int index;
    UINT oldState;
    UINT newState;
    LPARAM data;
};

// Asks the parent (LVN_ITEMCHANGING, which may refuse) and tells it
// (LVN_ITEMCHANGED) about one item's new state; true when it changed.
bool ChangeState(HWND window, int index, UINT state, UINT mask)
{
    const auto list = StateOf<ListViewState>(window);
    if (!list) return false;
    StateChange change{};
    {
        LockedWindow record(window);
        if (index < 0 || index >= static_cast<int>(list->items.size())) return false;
        ListItem& item = list->items[static_cast<size_t>(index)];
        // Bits outside the mask keep their value: with old state 3 (focused and selected), state 0
        // and mask 2 (selected), the new state is 1.
        change = StateChange{index, item.state, (item.state & ~mask) | (state & mask), item.data};
        // Setting a state the item already has is silent, so callers can loop over all items
        // without flooding the parent.
        if (change.newState == change.oldState) return false;
    }
    NMLISTVIEW notice{};
    notice.iItem = index;
    notice.uNewState = change.newState;
    notice.uOldState = change.oldState;
    notice.uChanged = LVIF_STATE;
    notice.lParam = change.data;
    // The parent's code runs here without the lock. A nonzero answer refuses the change, and
    // nothing has been stored yet.
    if (NotifyParent(window, LVN_ITEMCHANGING, &notice.hdr)) return false;
    {
        LockedWindow record(window);
        // The parent may have deleted items while it handled the notice, so the upper bound is
        // checked again before the write.
        if (index >= static_cast<int>(list->items.size())) return false;
        list->items[static_cast<size_t>(index)].state = change.newState;
    }
    Touch();
    // The parent had write access to the first notice, so the second is filled afresh from the
    // saved change.
    notice = NMLISTVIEW{};
    notice.iItem = index;
    notice.uNewState = change.newState;
    notice.uOldState = change.oldState;
    notice.uChanged = LVIF_STATE;
    notice.lParam = change.data;
    NotifyParent(window, LVN_ITEMCHANGED, &notice.hdr);
    return true;
}

// The count is a snapshot: the lock is gone on return, and a notification may change the list
// before the count is used. ChangeState and Delete therefore check their index again.
int ItemCount(HWND window)
{
    const auto list = StateOf<ListViewState>(window);
    LockedWindow record(window);
    return list ? static_cast<int>(list->items.size()) : 0;
}

bool SingleSelection(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & LVS_SINGLESEL) != 0; }

// A new selection in a single-selection list clears the other items first.
void SetItemState(HWND window, int index, UINT state, UINT mask)
{
    // A negative index stands for every item, as LVM_SETITEMSTATE allows with -1.
    if (index < 0) {
        const int count = ItemCount(window);
        for (int i = 0; i < count; ++i) ChangeState(window, i, state, mask);
        return;
    }
    // Clearing runs only when the selection is being set. The parent thus hears of the old item
    // losing its selection before the new one gains it.
    if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && SingleSelection(window)) {
        const int count = ItemCount(window);
        for (int i = 0; i < count; ++i)
            if (i != index) ChangeState(window, i, 0, LVIS_SELECTED);
    }
    // Focus moves instead of adding up, in multiple-selection lists too, so there is no test of
    // the style here.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) {
        const int count = ItemCount(window);
        for (int i = 0; i < count; ++i)
            if (i != index) ChangeState(window, i, 0, LVIS_FOCUSED);
    }
    ChangeState(window, index, state, mask);
}

// The size includes the terminating zero: "abcdef" with size 4 is stored as "abc". A null buffer
// or a size of 0 or less writes nothing.
void CopyText(const std::u16string& text, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return;
    const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, count);
    buffer[count] = 0;
}

// Answers the index where the item was put, which can differ from the one asked for, or -1 without
// a state. The item is stored before the parent is told, so a handler of LVN_INSERTITEM can
// already query it.
int Insert(HWND window, const LVITEMW& item)
{
    const auto list = StateOf<ListViewState>(window);
    if (!list) return -1;
    int at = 0;
    LPARAM data = 0;
    {
        LockedWindow record(window);
        ListItem added;
        if (item.mask & LVIF_TEXT) {
            // LPSTR_TEXTCALLBACKW is a marker and not the address of a text, so it must be ruled
            // out before a string is built from the pointer.
            added.texts[0] = item.pszText == LPSTR_TEXTCALLBACKW || !item.pszText ? std::u16string()
                                                                                  : std::u16string(item.pszText);
        }
        if (item.mask & LVIF_IMAGE) added.image = item.iImage;
        if (item.mask & LVIF_PARAM) added.data = item.lParam;
        const int count = static_cast<int>(list->items.size());
        // Positions outside the list are pulled to its ends, so a very large iItem appends.
        at = std::clamp(item.iItem, 0, count);
        // A sorting style overrides the requested position. The scan relies on the items being in
        // order already, and ascending wins if both styles are set.
        if (record->style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            const bool ascending = (record->style & LVS_SORTASCENDING) != 0;
            at = 0;
            while (at < count) {
                const int order = WideCompareNoCase(list->items[static_cast<size_t>(at)].texts[0], added.texts[0]);
                // Equal texts are passed over, so a new item lands after its equals: "b" added to
                // "a", "b", "b", "c" in ascending order goes to index 3.
                if (ascending ? order > 0 : order < 0) break;
                ++at;
            }
        }
        data = added.data;
        list->items.insert(list->items.begin() + at, std::move(added));
    }
    Touch();
    NMLISTVIEW notice{};
    notice.iItem = at;
    notice.lParam = data;
    NotifyParent(window, LVN_INSERTITEM, &notice.hdr);
    // A state given on insertion changes the new item as a message would.
    if ((item.mask & LVIF_STATE) && (item.state & item.stateMask)) SetItemState(window, at, item.state, item.stateMask);
    return at;
}

// Works in two locked steps with the notification between them: the first reads the caller's
// value, the second erases the item.
bool Delete(HWND window, int index)
{
    const auto list = StateOf<ListViewState>(window);
    if (!list) return false;
    LPARAM data = 0;
    {
        LockedWindow record(window);
        if (index < 0 || index >= static_cast<int>(list->items.size())) return false;
        data = list->items[static_cast<size_t>(index)].data;
    }
    NMLISTVIEW notice{};
    notice.iItem = index;
    notice.lParam = data;
    // Sent while the item still exists, so the parent can query it and release whatever its value
    // refers to. The answer is ignored.
    NotifyParent(window, LVN_DELETEITEM, &notice.hdr);
    {
        LockedWindow record(window);
        // The handler may itself have removed items, so the index must be checked again before
        // erasing.
        if (index >= static_cast<int>(list->items.size())) return false;
        list->items.erase(list->items.begin() + index);
    }
    Touch();
    return true;
}

bool DeleteAll(HWND window)
{
    NMLISTVIEW notice{};
    notice.iItem = -1;
    // A parent that answers TRUE needs no LVN_DELETEITEM for each item.
    const bool quiet = NotifyParent(window, LVN_DELETEALLITEMS, &notice.hdr) != 0;
    // Items go one by one from the front, each with its own notice. Later items move down, so
    // index 0 is the next one, and the count is read again each time in case a handler changed the
    // list.
    if (!quiet) {
        while (ItemCount(window) > 0) Delete(window, 0);
        return true;
    }
    const auto list = StateOf<ListViewState>(window);
    {
        LockedWindow record(window);
        if (list) list->items.clear();
    }
    Touch();
    return true;
}

// Sorts a list of positions over a copy of the items, then puts the items back in that order. The
// comparison must leave the list alone, because the write-back replaces all items with the copy,
// and it must order consistently, as std::stable_sort requires.
bool Sort(HWND window, PFNLVCOMPARE compare, LPARAM sortParam, bool byIndex)
{
    const auto list = StateOf<ListViewState>(window);
    if (!list || !compare) return false;
    std::vector<ListItem> items;
    {
        LockedWindow record(window);
        items = list->items;
    }
    // The comparison is the caller's code: it runs without the lock.
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The items stay put while only positions move, so a and b remain valid indexes throughout.
    // With data 30, 10, 20 the order becomes 1, 2, 0. With byIndex the comparison gets positions
    // from before the sort. Items that compare equal keep their order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const LPARAM left = byIndex ? static_cast<LPARAM>(a) : items[a].data;
        const LPARAM right = byIndex ? static_cast<LPARAM>(b) : items[b].data;
        return compare(left, right, sortParam) < 0;
    });
    std::vector<ListItem> sorted;
    sorted.reserve(items.size());
    // Each position occurs exactly once in the order, so no item is moved from twice.
    for (const size_t i : order) sorted.push_back(std::move(items[i]));
    {
        LockedWindow record(window);
        list->items = std::move(sorted);
    }
    Touch();
    return true;
}

// The caller must hold the window's lock. The search begins after start, or at 0 when start is
// negative, and does not wrap round.
int NextItem(const ListViewState& list, int start, UINT flags)
{
    const int count = static_cast<int>(list.items.size());
    const UINT wanted = flags & (LVNI_SELECTED | LVNI_FOCUSED);
    // An item needs all the wanted bits. With neither flag given, wanted is 0 and the next item
    // matches whatever its state.
    for (int i = start < 0 ? 0 : start + 1; i < count; ++i)
        if ((list.items[static_cast<size_t>(i)].state & wanted) == wanted) return i;
    return -1;
}

LRESULT ListViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto list = StateOf<ListViewState>(window);
    if (!list) return DefWindowProcW(window, message, wParam, lParam);
    // Callers pass -1 in the unsigned wParam; going through INT_PTR brings it back as a negative
    // index. Messages that use wParam for something else ignore this value.
    const auto index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case LVM_INSERTITEMW: return lParam ? Insert(window, *reinterpret_cast<const LVITEMW*>(lParam)) : -1;
    case LVM_DELETEITEM: return Delete(window, index) ? TRUE : FALSE;
    case LVM_DELETEALLITEMS: return DeleteAll(window) ? TRUE : FALSE;
    case LVM_GETITEMCOUNT: return ItemCount(window);
    case LVM_SETITEMSTATE: {
        if (!lParam) return FALSE;
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        // Only the upper end is tested, since a negative index means all items here.
        if (index >= ItemCount(window)) return FALSE;
        // The answer below is TRUE even if the parent refuses the change, because the outcome for
        // single items is not passed back.
        SetItemState(window, index, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMSTATE: {
        LockedWindow record(window);
        if (index < 0 || index >= static_cast<int>(list->items.size())) return 0;
        return list->items[static_cast<size_t>(index)].state & static_cast<UINT>(lParam);
    }
    case LVM_GETNEXTITEM: {
        LockedWindow record(window);
        return NextItem(*list, index, LOWORD(lParam));
    }
    case LVM_GETSELECTEDCOUNT: {
        LockedWindow record(window);
        return std::count_if(list->items.begin(), list->items.end(),
                             [](const ListItem& item) { return (item.state & LVIS_SELECTED) != 0; });
    }
    case LVM_GETITEMW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        LockedWindow record(window);
        if (!item || item->iItem < 0 || item->iItem >= static_cast<int>(list->items.size())) return FALSE;
        const ListItem& stored = list->items[static_cast<size_t>(item->iItem)];
        if (item->mask & LVIF_TEXT) {
            // A negative sub-item counts as column 0. A column without a stored text reads as
            // empty and is not an error.
            const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
            CopyText(column < stored.texts.size() ? stored.texts[column] : std::u16string(), item->pszText,
                     item->cchTextMax);
        }
        if (item->mask & LVIF_IMAGE) item->iImage = stored.image;
        if (item->mask & LVIF_PARAM) item->lParam = stored.data;
        if (item->mask & LVIF_STATE) item->state = stored.state & item->stateMask;
        return TRUE;
    }
    case LVM_SETITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item) return FALSE;
        {
            LockedWindow record(window);
            if (item->iItem < 0 || item->iItem >= static_cast<int>(list->items.size())) return FALSE;
            ListItem& stored = list->items[static_cast<size_t>(item->iItem)];
            if (item->mask & LVIF_TEXT) {
                const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
                // The gap is filled with empty texts: setting column 3 on an item with one text
                // makes four, of which 1 and 2 are empty. The column itself need not have been
                // inserted.
                if (stored.texts.size() <= column) stored.texts.resize(column + 1);
                stored.texts[column] = item->pszText && item->pszText != LPSTR_TEXTCALLBACKW
                                           ? std::u16string(item->pszText)
                                           : std::u16string();
            }
            if (item->mask & LVIF_IMAGE) stored.image = item->iImage;
            if (item->mask & LVIF_PARAM) stored.data = item->lParam;
        }
        Touch();
        // The state is set after the locked block because it notifies the parent. The text, image
        // and value above change without a notice.
        if (item->mask & LVIF_STATE) SetItemState(window, item->iItem, item->state, item->stateMask);
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        LockedWindow record(window);
        if (!item || index < 0 || index >= static_cast<int>(list->items.size())) return 0;
        const ListItem& stored = list->items[static_cast<size_t>(index)];
        const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
        const std::u16string text = column < stored.texts.size() ? stored.texts[column] : std::u16string();
        CopyText(text, item->pszText, item->cchTextMax);
        // The length copied, without the terminating zero: "abcdef" with room for 4 answers 3, and
        // no room answers 0.
        return static_cast<LRESULT>(std::min<size_t>(text.size(), item->cchTextMax > 0 ? item->cchTextMax - 1 : 0));
    }
    case LVM_SETITEMTEXTW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (!item) return FALSE;
        {
            LockedWindow record(window);
            if (index < 0 || index >= static_cast<int>(list->items.size())) return FALSE;
            ListItem& stored = list->items[static_cast<size_t>(index)];
            const size_t column = static_cast<size_t>(std::max(item->iSubItem, 0));
            if (stored.texts.size() <= column) stored.texts.resize(column + 1);
            stored.texts[column] = item->pszText ? std::u16string(item->pszText) : std::u16string();
        }
        Touch();
        return TRUE;
    }
    case LVM_FINDITEMW: {
        const auto* find = reinterpret_cast<const LVFINDINFOW*>(lParam);
        LockedWindow record(window);
        if (!find) return -1;
        // The search starts after the given index, so -1 covers the whole list and passing the
        // last hit finds the next one.
        for (int i = index < 0 ? 0 : index + 1; i < static_cast<int>(list->items.size()); ++i) {
            const ListItem& item = list->items[static_cast<size_t>(i)];
            // With both flags set, either match is enough. The string test compares the whole text
            // of column 0 without regard to case.
            if ((find->flags & LVFI_PARAM) && item.data == find->lParam) return i;
            if ((find->flags & LVFI_STRING) && find->psz && WideCompareNoCase(item.texts[0], find->psz) == 0) return i;
        }
        return -1;
    }
    // wParam is handed through as the comparison's third argument. The last argument chooses
    // whether it sees the items' values or, for LVM_SORTITEMSEX, their positions.
    case LVM_SORTITEMS: return Sort(window, reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam), false);
    case LVM_SORTITEMSEX:
        return Sort(window, reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam), true);
    case LVM_ENSUREVISIBLE: return TRUE;
    case LVM_INSERTCOLUMNW: {
        const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        if (!column) return -1;
        int at;
        {
            LockedWindow record(window);
            ListColumn added;
            if (column->mask & LVCF_TEXT) added.text = column->pszText ? std::u16string(column->pszText) : u"";
            if (column->mask & LVCF_WIDTH) added.width = column->cx;
            if (column->mask & LVCF_FMT) added.format = column->fmt;
            // As with items, a position outside the range is pulled to the nearest end, and the
            // caller gets the position really used.
            at = std::clamp(index, 0, static_cast<int>(list->columns.size()));
            list->columns.insert(list->columns.begin() + at, std::move(added));
        }
        Touch();
        return at;
    }
    case LVM_DELETECOLUMN: {
        {
            LockedWindow record(window);
            if (index < 0 || index >= static_cast<int>(list->columns.size())) return FALSE;
            list->columns.erase(list->columns.begin() + index);
        }
        Touch();
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
        LockedWindow record(window);
        return index >= 0 && index < static_cast<int>(list->columns.size())
                   ? list->columns[static_cast<size_t>(index)].width
                   : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        {
            LockedWindow record(window);
            if (index < 0 || index >= static_cast<int>(list->columns.size())) return FALSE;
            // The low word is read as a signed 16-bit number, so 0xFFFE is stored as -2 and not as
            // 65534.
            list->columns[static_cast<size_t>(index)].width = static_cast<int>(static_cast<short>(LOWORD(lParam)));
        }
        Touch();
        return TRUE;
    }
    case LVM_GETCOLUMNW: {
        auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
        LockedWindow record(window);
        if (!column || index < 0 || index >= static_cast<int>(list->columns.size())) return FALSE;
        const ListColumn& stored = list->columns[static_cast<size_t>(index)];
        // Only the members named in the caller's mask are filled; the others keep what the caller
        // had in them.
        if (column->mask & LVCF_TEXT) CopyText(stored.text, column->pszText, column->cchTextMax);
        if (column->mask & LVCF_WIDTH) column->cx = stored.width;
        if (column->mask & LVCF_FMT) column->fmt = stored.format;
        return TRUE;
    }
    case LVM_SETCOLUMNW: {
        const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
        {
            LockedWindow record(window);
            if (!column || index < 0 || index >= static_cast<int>(list->columns.size())) return FALSE;
            ListColumn& stored = list->columns[static_cast<size_t>(index)];
            if (column->mask & LVCF_TEXT) stored.text = column->pszText ? std::u16string(column->pszText) : u"";
            if (column->mask & LVCF_WIDTH) stored.width = column->cx;
            if (column->mask & LVCF_FMT) stored.format = column->fmt;
        }
        Touch();
        return TRUE;
    }
    case LVM_SETIMAGELIST: {
        HIMAGELIST previous;
        {
            LockedWindow record(window);
            // The reference lets the old handle be read and the new one stored under one lock. Any
            // wParam other than LVSIL_NORMAL and LVSIL_SMALL selects the state images.
            HIMAGELIST& slot = wParam == LVSIL_NORMAL  ? list->normalImages
                               : wParam == LVSIL_SMALL ? list->smallImages
                                                       : list->stateImages;
            previous = slot;
            slot = reinterpret_cast<HIMAGELIST>(lParam);
        }
        Touch();
        // The replaced list is handed back and not destroyed here.
        return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETIMAGELIST: {
        LockedWindow record(window);
        return reinterpret_cast<LRESULT>(wParam == LVSIL_NORMAL  ? list->normalImages
                                         : wParam == LVSIL_SMALL ? list->smallImages
                                                                 : list->stateImages);
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        LockedWindow record(window);
        const DWORD previous = list->extendedStyle;
        // A wParam of 0 means all bits are replaced. Otherwise only the masked ones change:
        // previous 0x21 with mask 0x20 and lParam 0 leaves 0x01.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        list->extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: {
        LockedWindow record(window);
        return list->extendedStyle;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

WindowClass ListViewClass()
{
    WindowClass windowClass;
    windowClass.name = WC_LISTVIEWW;
    windowClass.procedure = &ListViewProcedure;
    windowClass.builtIn = true;
    // Each window gets its own state object, which the procedure finds again through StateOf.
    windowClass.makeState = [](const Window&) -> std::shared_ptr<ControlState> {
        return std::make_shared<ListViewState>();
    };
    return windowClass;
}

// Acts as a user's click on an item; add stands for a click that extends the selection and has no
// effect in a single-selection list. The result is false, with nothing changed, if the list is
// unreachable or the index is out of range.
bool ClickListItem(HWND list, int index, bool add)
{
    if (!WindowTable::Instance().Reachable(list, false) || index < 0 || index >= ItemCount(list)) return false;
    SetFocus(list);
    const bool single = SingleSelection(list);
    if (add && !single) {
        const UINT state = static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(index), LVIS_SELECTED));
        // An added click toggles the item and leaves the selection of the others alone. The mask
        // covers both bits, so leaving LVIS_SELECTED out of the state clears it, while the focus
        // is set either way.
        SetItemState(list, index, (state & LVIS_SELECTED) ? LVIS_FOCUSED : (LVIS_SELECTED | LVIS_FOCUSED),
                     LVIS_SELECTED | LVIS_FOCUSED);
    } else {
        const int count = ItemCount(list);
        for (int i = 0; i < count; ++i)
            if (i != index) ChangeState(list, i, 0, LVIS_SELECTED);
        // The loop above took away only the selection of the other items; this call moves the
        // focus as well.
        SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    NMITEMACTIVATE click{};
    click.iItem = index;
    // Sent after the state changes, so a handler that asks for the selection sees the result of
    // the click.
    NotifyParent(list, NM_CLICK, &click.hdr);
    return true;
}

// Acts as a click beside the items: the selection is cleared item by item, each with its notices,
// while the focused item stays focused. An iItem of -1 tells the parent that no item was hit.
bool ClickListEmpty(HWND list)
{
    if (!WindowTable::Instance().Reachable(list, false)) return false;
    SetFocus(list);
    const int count = ItemCount(list);
    for (int i = 0; i < count; ++i) ChangeState(list, i, 0, LVIS_SELECTED);
    NMITEMACTIVATE click{};
    click.iItem = -1;
    NotifyParent(list, NM_CLICK, &click.hdr);
    return true;
}

}  // namespace platform::ui
