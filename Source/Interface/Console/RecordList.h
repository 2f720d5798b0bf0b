// The one-column lists of the groups' and policies' pages and dialogs: each
// item shows an entry's name and carries the entry (owned here, so that it
// goes with the list's object) as its item data; the list is sorted by the
// entries' names, ordinal and case-sensitive, after every change.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Windows.h"

namespace ubraconsole {

// The column (header string `headerId`) as wide as the list less 20 pixels.
void InsertNameColumn(HWND list, UINT headerId);
// The "users" images (one per client type) as the list's small images; the
// list's object destroys them with DropImages.
HIMAGELIST AttachClientImages(HWND list);
void DropImages(HWND list, HIMAGELIST images);
// Ordinal comparison of two names.
int CompareNames(std::u16string_view first, std::u16string_view second);

template <class Entry>
class RecordList {
public:
    RecordList() = default;
    RecordList(const RecordList&) = delete;
    RecordList& operator=(const RecordList&) = delete;

    void Attach(HWND list) { list_ = list; }
    HWND Window() const { return list_; }
    int Count() const { return ListView_GetItemCount(list_); }

    // A new item at the end for `entry` (its image when given); its index.
    int Add(Entry entry, int image = -1, bool selected = false)
    {
        auto owned = std::make_unique<Entry>(std::move(entry));
        const std::u16string name(owned->Name());
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = Count();
        item.pszText = const_cast<LPWSTR>(name.c_str());
        item.lParam = reinterpret_cast<LPARAM>(owned.get());
        if (image >= 0) {
            item.mask |= LVIF_IMAGE;
            item.iImage = image;
        }
        if (selected) {
            item.mask |= LVIF_STATE;
            item.state = item.stateMask = LVIS_SELECTED;
        }
        const int index = ListView_InsertItem(list_, &item);
        if (index >= 0) entries_.push_back(std::move(owned));
        return index;
    }
    Entry* At(int index) const
    {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = index;
        if (index < 0 || !ListView_GetItem(list_, &item)) return nullptr;
        return reinterpret_cast<Entry*>(item.lParam);
    }
    // The item shows its entry's name (and `image`) anew.
    void Refresh(int index, int image = -1)
    {
        Entry* entry = At(index);
        if (!entry) return;
        const std::u16string name(entry->Name());
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = const_cast<LPWSTR>(name.c_str());
        if (image >= 0) {
            item.mask |= LVIF_IMAGE;
            item.iImage = image;
        }
        ListView_SetItem(list_, &item);
    }
    void Remove(int index)
    {
        Entry* entry = At(index);
        ListView_DeleteItem(list_, index);
        Forget(entry);
    }
    void Clear()
    {
        ListView_DeleteAllItems(list_);
        entries_.clear();
    }
    // The next selected item after `after` (-1: from the top); -1 when none.
    int NextSelected(int after) const { return ListView_GetNextItem(list_, after, LVNI_SELECTED); }
    int SelectedCount() const { return static_cast<int>(ListView_GetSelectedCount(list_)); }
    void Sort() { ListView_SortItems(list_, &RecordList::Compare, 0); }

private:
    static int Compare(LPARAM first, LPARAM second, LPARAM)
    {
        return CompareNames(reinterpret_cast<const Entry*>(first)->Name(),
                            reinterpret_cast<const Entry*>(second)->Name());
    }
    void Forget(Entry* entry)
    {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.get() == entry; });
        if (it != entries_.end()) entries_.erase(it);
    }

    HWND list_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace ubraconsole
