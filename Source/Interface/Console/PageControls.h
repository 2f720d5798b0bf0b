// What the settings pages do alike with their controls: numbers typed into
// edits and clamped into their ranges, texts read up to a length, groups of
// controls enabled together, the warning box, and the configuration subsets
// they request.
#pragma once

#include <initializer_list>
#include <string>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"

namespace ubraconsole {

// The longest texts the pages read: numbers, folders and paths, addresses
// and page templates.
inline constexpr size_t kNumberChars = 11;
inline constexpr size_t kPathChars = 259;
inline constexpr size_t kLongTextChars = 1023;

// An edit that holds a number, with the range its clamp keeps it in.
struct NumberEdit {
    int id;
    ULONG low;
    ULONG high;
};

// The decimal value of the text's leading digits after optional white space
// and sign (0 when there are none), as a 32-bit signed number would hold it
// (so an overflow gives the largest one), taken as unsigned: "-5" is a very
// large number, as the pages' clamps expect.
ULONG NumberOfText(std::u16string_view text);
// The text without the white space at both ends (iswspace's).
std::u16string Trimmed(std::u16string_view text);

// The text of control `id`, at most `maxChars` characters of it.
std::u16string ItemText(HWND dialog, int id, size_t maxChars);
// The number in edit `id` (its first 11 characters).
ULONG ItemNumber(HWND dialog, int id);
void SetItemNumber(HWND dialog, int id, ULONG value);
// Keeps the number of the edit in its range; the text is rewritten only when
// the value changed. True when it was.
bool ClampItem(HWND dialog, const NumberEdit& edit);
void EnableItems(HWND dialog, std::initializer_list<int> ids, bool enable);
void SetSpinRange(HWND dialog, int spin, int low, int high);
bool IsChecked(HWND dialog, int id);

// A page's message box: the module's sentence (or a composed one), an empty
// caption, the warning icon.
void ShowWarning(HWND owner, const std::u16string& text);
void ShowWarning(HWND owner, UINT stringId);

// Subset `subset` of the configuration server, asked for `type` and queried
// for its interface.
template <class Interface>
HRESULT RequestSubset(ICfgMgr* cfg, ULONG subset, RequestTypeT type, CComPtr<Interface>& out)
{
    out.Release();
    if (!cfg) return E_POINTER;
    CComPtr<IUnknown> object;
    HRESULT hr = cfg->requestObject(subset, type, &object);
    if (FAILED(hr)) return hr;
    if (!object) return E_POINTER;
    return object->QueryInterface(UUIDOF(Interface), reinterpret_cast<void**>(&out));
}

}  // namespace ubraconsole
