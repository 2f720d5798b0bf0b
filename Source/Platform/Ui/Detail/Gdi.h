// GDI objects of the model: bitmaps (with their pixels), icons and image
// lists, each remembering which resource it came from, so that a front end
// can draw it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Ui/WindowTypes.h"

namespace platform::ui {

// Where a picture came from: a module's resource, and the image's place in
// a strip.
struct PictureOrigin {
    std::u16string module;
    std::u16string name;  // "#201"
    int index = 0;        // the image within a strip (image lists)
};

class GdiObject {
public:
    virtual ~GdiObject() = default;
};

class BitmapObject : public GdiObject {
public:
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
    PictureOrigin origin;
};

class IconObject : public GdiObject {
public:
    int width = 0;
    int height = 0;
    PictureOrigin origin;
};

class ImageListObject : public GdiObject {
public:
    int cx = 16;
    int cy = 16;
    UINT flags = 0;
    std::vector<PictureOrigin> images;
};

HGDIOBJ InsertGdiObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> LookupGdiObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupGdiAs(HGDIOBJ handle)
{
    return std::dynamic_pointer_cast<T>(LookupGdiObject(handle));
}
bool RemoveGdiObject(HGDIOBJ handle);

// A bitmap from a packed DIB (BITMAPINFOHEADER and pixels, 24 or 32 bits);
// null for data that is not one.
std::shared_ptr<BitmapObject> BitmapFromDib(const BYTE* data, size_t size);

}  // namespace platform::ui

namespace platform {
// GDI objects not yet deleted, for tests that end with none left.
size_t LiveGdiObjectCount();
}
