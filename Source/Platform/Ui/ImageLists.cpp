// Image lists, and the set-up of the common controls (all there from the
// start).
#include "Platform/Base/LastError.h"
#include "Platform/Ui/Controls.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Desktop.h"
#include "Platform/Ui/Detail/WindowTable.h"
#include "Platform/Ui/Resources.h"

using platform::ui::ImageListObject;

// Nothing is registered here: the answer depends only on whether a pointer was given, and the
// requested classes are not read.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* classes) { return classes ? TRUE : FALSE; }
void InitCommonControls() {}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int)
{
    // ImageList_Add divides a bitmap's width by cx, so a zero must not get past this point.
    if (cx <= 0 || cy <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto list = std::make_shared<ImageListObject>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    return platform::ui::InsertGdiObject(list);
}

BOOL ImageList_Destroy(HIMAGELIST list)
{
    // The typed lookup comes first so that a handle to another kind of GDI object answers FALSE
    // instead of being removed.
    if (!platform::ui::LookupGdiAs<ImageListObject>(list)) return FALSE;
    return platform::ui::RemoveGdiObject(list) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP)
{
    const auto images = platform::ui::LookupGdiAs<ImageListObject>(list);
    const auto bitmap = platform::ui::LookupGdiAs<platform::ui::BitmapObject>(image);
    if (!images || !bitmap) return -1;
    // A bitmap adds as many images as its width holds.
    const int count = bitmap->width / images->cx;
    // With cx 16, a bitmap 80 wide gives 5 images and one 15 wide gives 0, which counts as
    // failure. A remainder at the right edge is dropped.
    if (count <= 0) return -1;
    const int first = static_cast<int>(images->images.size());
    for (int i = 0; i < count; ++i) {
        // No pixels are copied. Each entry repeats the bitmap's origin and differs only in index,
        // its place in the strip.
        platform::ui::PictureOrigin origin = bitmap->origin;
        origin.index = i;
        images->images.push_back(origin);
    }
    platform::ui::Touch();
    return first;
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF) { return ImageList_Add(list, image, nullptr); }

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon)
{
    const auto images = platform::ui::LookupGdiAs<ImageListObject>(list);
    const auto picture = platform::ui::LookupGdiAs<platform::ui::IconObject>(icon);
    if (!images || !picture) return -1;
    // A negative index appends and answers the new last index. Any other index must name an
    // existing image, so one equal to the count is refused.
    if (index < 0) {
        images->images.push_back(picture->origin);
        platform::ui::Touch();
        return static_cast<int>(images->images.size()) - 1;
    }
    if (index >= static_cast<int>(images->images.size())) return -1;
    images->images[static_cast<size_t>(index)] = picture->origin;
    platform::ui::Touch();
    return index;
}

int ImageList_GetImageCount(HIMAGELIST list)
{
    const auto images = platform::ui::LookupGdiAs<ImageListObject>(list);
    return images ? static_cast<int>(images->images.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy)
{
    const auto images = platform::ui::LookupGdiAs<ImageListObject>(list);
    if (!images) return FALSE;
    if (cx) *cx = images->cx;
    if (cy) *cy = images->cy;
    return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST list, int index)
{
    const auto images = platform::ui::LookupGdiAs<ImageListObject>(list);
    if (!images) return FALSE;
    if (index < 0) {
        images->images.clear();
    } else if (index < static_cast<int>(images->images.size())) {
        // Later images move down by one, so indexes held for them must be lowered too.
        images->images.erase(images->images.begin() + index);
    } else {
        return FALSE;
    }
    platform::ui::Touch();
    return TRUE;
}

HIMAGELIST ImageList_LoadImageW(HINSTANCE instance, LPCWSTR name, int cx, int grow, COLORREF mask, UINT type, UINT)
{
    if (type != IMAGE_BITMAP) return nullptr;
    const HBITMAP bitmap = LoadBitmapW(instance, name);
    if (!bitmap) return nullptr;
    const auto picture = platform::ui::LookupGdiAs<platform::ui::BitmapObject>(bitmap);
    // The height comes from the bitmap, with a square image as the fallback.
    const HIMAGELIST list = ImageList_Create(cx, picture ? picture->height : cx, mask == CLR_NONE ? 0 : ILC_MASK, 0, grow);
    if (list) ImageList_AddMasked(list, bitmap, mask);
    // The list holds copies of the origin, not the bitmap, so the bitmap can go whether or not the
    // list was created.
    DeleteObject(bitmap);
    return list;
}
