// The resource functions, bitmaps and icons from resources, GDI objects, and
// the version resource.
#include "Platform/Ui/Resources.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "Platform/Base/Errors.h"
#include "Platform/Base/LastError.h"
#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Ui/Detail/Gdi.h"
#include "Platform/Ui/Detail/ResourceTable.h"

namespace platform::ui {
namespace {

// The process-wide map from GDI handle numbers to the bitmap and icon objects behind them. `lock`
// guards both `objects` and `next`; the map holds one shared reference to an object until its
// handle is removed.
struct GdiTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    // The next handle number to give out. It is only ever moved up, by 4 for each object
    // (0x40000000, then 0x40000004), so deleting an object does not put its number back into use.
    uintptr_t next = 0x40000000;
};

GdiTable& Gdi()
{
    // Allocated once and never freed, so handles can still be looked up or deleted by code that
    // runs while other statics are destroyed at exit.
    static auto* table = new GdiTable();
    return *table;
}

// Reads through memcpy because fields in resource data may lie at addresses not aligned for T. The
// bytes are taken in the machine's own order.
template <class T>
T ReadLe(const BYTE* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Shared lookup behind the resource functions. Note the order: name before type here, type before
// name in FindResourceExW and in the call below. The default language of -1 cannot collide with a
// language passed by FindResourceExW, which is a WORD and so 0 or more.
const ResourceEntry* Find(HMODULE module, LPCWSTR name, LPCWSTR type, int language = -1)
{
    if (!name || !type) return nullptr;
    const std::u16string path = ModulePathOfHandle(module);
    if (path.empty()) return nullptr;
    return FindModuleResource(path, ResourceKey::From(type), ResourceKey::From(name), language);
}

// Records which module and resource name a picture came from, so that a control showing it can
// report its source by name instead of by handle.
PictureOrigin OriginOf(HMODULE module, LPCWSTR name)
{
    PictureOrigin origin;
    origin.module = ModulePathOfHandle(module);
    origin.name = ResourceKey::From(name).Display();
    return origin;
}

}  // namespace

// Takes a share in the object and returns its new handle. The number is read and advanced under
// the same lock, so two threads cannot receive the same one.
HGDIOBJ InsertGdiObject(std::shared_ptr<GdiObject> object)
{
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> guard(table.lock);
    const uintptr_t handle = table.next;
    table.next += 4;
    table.objects.emplace(handle, std::move(object));
    return reinterpret_cast<HGDIOBJ>(handle);
}

// Returns a shared reference, so the object stays alive for the caller even if another thread
// removes the handle straight afterwards. An unknown handle gives null.
std::shared_ptr<GdiObject> LookupGdiObject(HGDIOBJ handle)
{
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

// Drops the table's reference only; a caller still holding one from LookupGdiObject keeps the
// object. If this was the last reference, the destructor runs under the table's lock, so it must
// not call back into these functions.
bool RemoveGdiObject(HGDIOBJ handle)
{
    GdiTable& table = Gdi();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects.erase(reinterpret_cast<uintptr_t>(handle)) != 0;
}

// Decodes an uncompressed 24- or 32-bit DIB that starts at its info header, with no file header
// before it, into top-down pixels of the form 0x00RRGGBB. Anything else gives null.
std::shared_ptr<BitmapObject> BitmapFromDib(const BYTE* data, size_t size)
{
    if (!data || size < 40) return nullptr;
    const auto headerSize = ReadLe<uint32_t>(data);
    const auto width = ReadLe<int32_t>(data + 4);
    const auto height = ReadLe<int32_t>(data + 8);
    const auto bits = ReadLe<uint16_t>(data + 14);
    const auto compression = ReadLe<uint32_t>(data + 16);
    // These limits protect the arithmetic below: `headerSize` within `size` keeps the later
    // subtraction from wrapping, and a height of at least -4096 can be negated without overflow.
    if (headerSize < 40 || headerSize > size || width <= 0 || width > 4096 || height == 0 || height > 4096 ||
        height < -4096 || (bits != 24 && bits != 32) || compression != 0)
        return nullptr;
    const int rows = height < 0 ? -height : height;
    // Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes, so the stride is
    // 12.
    const size_t stride = ((static_cast<size_t>(width) * bits / 8) + 3) & ~static_cast<size_t>(3);
    if (size - headerSize < stride * static_cast<size_t>(rows)) return nullptr;
    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->width = width;
    bitmap->height = rows;
    bitmap->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) {
        // Bottom-up unless the height is negative.
        const BYTE* row = data + headerSize + stride * static_cast<size_t>(height < 0 ? y : rows - 1 - y);
        // Bytes are stored blue, green, red. The fourth byte of a 32-bit pixel is skipped, so no
        // alpha is kept.
        for (int x = 0; x < width; ++x) {
            const BYTE* pixel = row + static_cast<size_t>(x) * (bits / 8);
            bitmap->pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                (uint32_t(pixel[2]) << 16) | (uint32_t(pixel[1]) << 8) | pixel[0];
        }
    }
    return bitmap;
}

}  // namespace platform::ui

namespace platform {
size_t LiveGdiObjectCount()
{
    auto& table = ui::Gdi();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.objects.size();
}
}  // namespace platform

using platform::ui::ResourceEntry;

// The handle is the address of the entry itself, which is why the functions below can cast it
// back. The cast only removes const to fit the handle type; the entry stays read-only.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    const ResourceEntry* entry = platform::ui::Find(module, name, type);
    if (!entry) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return const_cast<ResourceEntry*>(entry);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language)
{
    const ResourceEntry* entry = platform::ui::Find(module, name, type, language);
    if (!entry) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return const_cast<ResourceEntry*>(entry);
}

// There is nothing to load: the resource handle comes back unchanged as the data handle, once it
// is known to be live.
HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource || !platform::ui::IsLiveResource(resource)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return resource;
}

LPVOID LockResource(HGLOBAL resource)
{
    // The liveness check must come before the cast, since the handle is dereferenced as a
    // ResourceEntry right after it.
    if (!resource || !platform::ui::IsLiveResource(resource)) return nullptr;
    return const_cast<BYTE*>(static_cast<const ResourceEntry*>(resource)->data);
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource || !platform::ui::IsLiveResource(resource)) return 0;
    return static_cast<const ResourceEntry*>(resource)->size;
}

// LoadResource allocates nothing, so there is nothing to release; FALSE is the Windows result for
// success here.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size)
{
    if (!buffer) return 0;
    if (size > 0) buffer[0] = 0;
    // Strings are stored in blocks of 16, numbered from 1. Id 37 lies in block (37 >> 4) + 1 = 3,
    // at slot 37 & 15 = 5.
    const ResourceEntry* entry = platform::ui::Find(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const BYTE* at = entry->data;
    const BYTE* end = entry->data + entry->size;
    // Slots have no index: each is a 16-bit length followed by that many UTF-16 units, so the
    // earlier ones must be walked over. Both bounds checks come before the bytes are used, and a
    // block that ends too soon gives 0.
    for (UINT slot = 0; slot < 16; ++slot) {
        if (end - at < 2) return 0;
        const auto length = platform::ui::ReadLe<uint16_t>(at);
        at += 2;
        if (static_cast<size_t>(end - at) < static_cast<size_t>(length) * 2) return 0;
        if (slot == (id & 15)) {
            // An empty slot means that the id has no string, so it is reported like a missing
            // block.
            if (length == 0) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return 0;
            }
            const auto* text = reinterpret_cast<const WCHAR*>(at);
            // With a size of 0, `buffer` is really the address of a pointer, and the text is
            // handed out in place.
            if (size == 0) {
                *reinterpret_cast<const WCHAR**>(buffer) = text;
                return length;
            }
            // One unit is kept for the terminator: a 5-unit string with a size of 4 copies 3
            // units, ends at buffer[3] and returns 3.
            const int count = std::min<int>(length, size - 1);
            std::memcpy(buffer, text, static_cast<size_t>(count) * 2);
            buffer[count] = 0;
            return count;
        }
        at += static_cast<size_t>(length) * 2;
    }
    return 0;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name)
{
    const ResourceEntry* entry = platform::ui::Find(instance, name, RT_BITMAP);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A resource that exists but cannot be decoded gets a different error from one that is
    // missing.
    auto bitmap = platform::ui::BitmapFromDib(entry->data, entry->size);
    if (!bitmap) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    bitmap->origin = platform::ui::OriginOf(instance, name);
    return platform::ui::InsertGdiObject(bitmap);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name)
{
    const ResourceEntry* entry = platform::ui::Find(instance, name, RT_GROUP_ICON);
    // An icon file: a 6-byte header and 16-byte directory entries.
    if (!entry || entry->size < 22 || platform::ui::ReadLe<uint16_t>(entry->data + 2) != 1) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto icon = std::make_shared<platform::ui::IconObject>();
    // Only the first directory entry is consulted and no pixels are decoded. Its size bytes cannot
    // hold 256, which the format writes as 0.
    icon->width = entry->data[6] ? entry->data[6] : 256;
    icon->height = entry->data[7] ? entry->data[7] : 256;
    icon->origin = platform::ui::OriginOf(instance, name);
    return platform::ui::InsertGdiObject(icon);
}

// The requested size and flags are ignored, so a picture keeps the size its resource gives. Types
// other than bitmap and icon, cursors included, are refused.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT)
{
    if (type == IMAGE_BITMAP) return LoadBitmapW(instance, name);
    if (type == IMAGE_ICON) return LoadIconW(instance, name);
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

// Both deletions remove the handle from the one shared table, so a second call with the same
// handle returns FALSE.
BOOL DeleteObject(HGDIOBJ object) { return platform::ui::RemoveGdiObject(object) ? TRUE : FALSE; }
BOOL DestroyIcon(HICON icon) { return platform::ui::RemoveGdiObject(icon) ? TRUE : FALSE; }

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    const auto bitmap = platform::ui::LookupGdiAs<platform::ui::BitmapObject>(object);
    if (!bitmap) return 0;
    // A null buffer asks how many bytes to provide.
    if (!buffer) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP info{};
    info.bmWidth = bitmap->width;
    info.bmHeight = bitmap->height;
    // Describes the decoded 32-bit pixels, not the resource's own format: a 24-bit bitmap 3 pixels
    // wide reports 12 bytes a row and 32 bits a pixel.
    info.bmWidthBytes = bitmap->width * 4;
    info.bmPlanes = 1;
    info.bmBitsPixel = 32;
    std::memcpy(buffer, &info, sizeof info);
    return static_cast<int>(sizeof info);
}

namespace {

// The version resource of the loaded module at `fileName`.
const ResourceEntry* VersionOf(LPCWSTR fileName)
{
    if (!fileName) return nullptr;
    std::error_code error;
    // Resolves links and relative parts so that different spellings of a path lead to the same
    // module. The file must exist, or this fails.
    const auto canonical = std::filesystem::canonical(platform::NativePath(std::u16string_view(fileName)), error);
    if (error) return nullptr;
    return platform::ui::FindModuleResource(platform::Widen(canonical.string()), platform::ui::ResourceKey::From(RT_VERSION),
                                            platform::ui::ResourceKey::From(MAKEINTRESOURCEW(1)));
}

// One node of the version tree. `start`, `end`, `value` and `children` are offsets from the start
// of the whole block; children lie from `children` up to `end`.
struct VersionNode {
    size_t start = 0;
    size_t end = 0;
    // Counts UTF-16 units when `type` is 1 (text) and bytes otherwise; `valueBytes` holds the size
    // in bytes for both.
    uint16_t valueLength = 0;
    uint16_t type = 0;
    std::u16string key;
    size_t value = 0;
    size_t valueBytes = 0;
    size_t children = 0;
};

// Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// The node at `start` of the block (offsets from the block's start, where
// the tree is aligned); false when it does not lie within `limit`.
bool ReadNode(const BYTE* block, size_t start, size_t limit, VersionNode& node)
{
    if (start + 6 > limit) return false;
    const auto length = platform::ui::ReadLe<uint16_t>(block + start);
    // A length under 6 could not cover the three header words. Refusing it also means that a walk
    // over siblings moves forward at each step.
    if (length < 6 || start + length > limit) return false;
    node.start = start;
    node.end = start + length;
    node.valueLength = platform::ui::ReadLe<uint16_t>(block + start + 2);
    node.type = platform::ui::ReadLe<uint16_t>(block + start + 4);
    node.key.clear();
    size_t at = start + 6;
    for (;;) {
        if (at + 2 > node.end) return false;
        const auto unit = platform::ui::ReadLe<uint16_t>(block + at);
        at += 2;
        if (unit == 0) break;
        node.key.push_back(static_cast<char16_t>(unit));
    }
    // The value starts at the next 4-byte boundary after the key: for the key "A" in a node at 0,
    // the key ends at 6 + 4 = 10 and the value starts at 12.
    node.value = Align4(at);
    node.valueBytes = node.type == 1 ? static_cast<size_t>(node.valueLength) * 2 : node.valueLength;
    if (node.value + node.valueBytes > node.end) return false;
    node.children = Align4(node.value + node.valueBytes);
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle)
{
    if (handle) *handle = 0;
    const ResourceEntry* entry = VersionOf(fileName);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return entry->size;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data)
{
    const ResourceEntry* entry = VersionOf(fileName);
    if (!entry || !data) {
        SetLastError(entry ? ERROR_INVALID_PARAMETER : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    // A buffer smaller than the resource receives the part that fits, and the call still succeeds.
    std::memcpy(data, entry->data, std::min<size_t>(size, entry->size));
    return TRUE;
}

// Walks the tree from the root, one path part at a time. The result points into the caller's
// block, so it is valid only as long as that block is.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length)
{
    if (!block || !subBlock || !value) return FALSE;
    const auto* bytes = static_cast<const BYTE*>(block);
    VersionNode node;
    // The block's size is not passed in, so the root's own length word serves as the limit.
    if (!ReadNode(bytes, 0, platform::ui::ReadLe<uint16_t>(bytes), node)) return FALSE;
    std::u16string path(subBlock);
    size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == u'\\') ++at;
        if (at >= path.size()) break;
        const size_t next = path.find(u'\\', at);
        const std::u16string part = path.substr(at, next == std::u16string::npos ? std::u16string::npos : next - at);
        at = next == std::u16string::npos ? path.size() : next;
        bool found = false;
        // Looks for the part among the direct children, ignoring case. A malformed child before
        // the match ends the whole query, since the position of the next sibling depends on its
        // length.
        for (size_t child = node.children; child < node.end;) {
            VersionNode candidate;
            if (!ReadNode(bytes, child, node.end, candidate)) return FALSE;
            if (platform::WideCompareNoCase(candidate.key, part) == 0) {
                node = candidate;
                found = true;
                break;
            }
            child = Align4(candidate.end);
        }
        if (!found) return FALSE;
    }
    *value = const_cast<BYTE*>(bytes + node.value);
    // In the node's own measure: UTF-16 units for a text, bytes for binary data. A node without a
    // value gives FALSE even though it was found.
    if (length) *length = node.valueLength;
    return node.valueBytes > 0 ? TRUE : FALSE;
}
