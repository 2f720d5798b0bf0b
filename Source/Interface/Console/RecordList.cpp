/*
 * Sets up a list view's single column and its images, and supplies the ordering by which
 * RecordList sorts its items.
 */
#include "RecordList.h"

#include "ModuleResources.h"

namespace ubraconsole {

void InsertNameColumn(HWND list, UINT headerId)
{
    RECT area{};
    GetClientRect(list, &area);
    const std::u16string header = LoadText(headerId);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    // A 200-pixel client area gives a 180-pixel column; one under 20 gives 0, not a negative
    // width.
    column.cx = std::max(0, static_cast<int>(area.right - area.left) - 20);
    column.pszText = const_cast<LPWSTR>(header.c_str());
    ListView_InsertColumn(list, 0, &column);
}

HIMAGELIST AttachClientImages(HWND list)
{
    const HIMAGELIST images =
        ImageList_LoadImageW(ModuleInstance(), u"USERS", 16, 0, RGB(0xFF, 0x00, 0xFF), IMAGE_BITMAP, 0);
    // On a failed load the caller gets null, which DropImages accepts.
    if (images) ListView_SetImageList(list, images, LVSIL_SMALL);
    return images;
}

void DropImages(HWND list, HIMAGELIST images)
{
    if (!images) return;
    // Taken back first, so that the list no longer names them.
    if (list) ListView_SetImageList(list, nullptr, LVSIL_SMALL);
    ImageList_Destroy(images);
}

int CompareNames(std::u16string_view first, std::u16string_view second)
{
    // Code units decide, so "Zebra" (0x5A) comes before "apple" (0x61).
    const int order = first.compare(second);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace ubraconsole
