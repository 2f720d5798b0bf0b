/*
 * Gives MMC the snap-in's description, provider and version as task-memory copies of string
 * resources, and reports success with no images.
 */
#include "About.h"

#include "SharedRoutines.h"
#include "ModuleResources.h"

namespace ubraconsole {
namespace {

// A task-memory copy of string `id`: E_FAIL when the string is missing.
HRESULT CopyString(UINT id, LPOLESTR* out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself instead of
    // copying. That text need not end in a null, so the returned length must bound the copy.
    const int length = LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return E_FAIL;
    *out = CopyToTaskMemory(std::u16string_view(text, static_cast<size_t>(length)));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT About::GetSnapinDescription(LPOLESTR* description) { return CopyString(IDS_SNAPIN_DESCRIPTION, description); }
HRESULT About::GetProvider(LPOLESTR* provider) { return CopyString(IDS_SNAPIN_PROVIDER, provider); }
HRESULT About::GetSnapinVersion(LPOLESTR* version) { return CopyString(IDS_SNAPIN_VERSION, version); }

HRESULT About::GetSnapinImage(HICON* icon)
{
    // S_OK with a null handle means that there is no icon; the output is still cleared so that the
    // caller reads no stale value.
    if (icon) *icon = nullptr;
    return S_OK;
}

HRESULT About::GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large, COLORREF* mask)
{
    if (small) *small = nullptr;
    if (smallOpen) *smallOpen = nullptr;
    if (large) *large = nullptr;
    if (mask) *mask = 0;
    return S_OK;
}

}  // namespace ubraconsole
