/*
 * Reads, checks and sets dialog controls for the settings pages. Numbers pass from the edit's text
 * through NumberOfText, and ClampItem writes back only those out of range.
 */
#include "PageControls.h"

#include <cwctype>
#include <vector>

#include "ModuleResources.h"

namespace ubraconsole {

// "12ab" gives 12 and "abc" gives 0. "-5" gives 4294967291, which ClampItem then brings down to
// the upper bound, not up to the lower one.
ULONG NumberOfText(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Stopping here also keeps the 64-bit value from overflowing on long digit strings. The
        // sign is applied later, so "-2147483648" still comes out exact.
        if (value > INT32_MAX) break;  // a 32-bit number holds no more
    }
    value = negative ? -value : value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<ULONG>(static_cast<int32_t>(value));
}

std::u16string Trimmed(std::u16string_view text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && std::iswspace(static_cast<wint_t>(text[start]))) ++start;
    while (end > start && std::iswspace(static_cast<wint_t>(text[end - 1]))) --end;
    return std::u16string(text.substr(start, end - start));
}

std::u16string ItemText(HWND dialog, int id, size_t maxChars)
{
    // One more than maxChars, for the terminating null that GetDlgItemTextW writes but leaves out
    // of its count.
    std::vector<WCHAR> buffer(maxChars + 1, 0);
    const UINT length = GetDlgItemTextW(dialog, id, buffer.data(), static_cast<int>(buffer.size()));
    return std::u16string(buffer.data(), length);
}

ULONG ItemNumber(HWND dialog, int id) { return NumberOfText(ItemText(dialog, id, kNumberChars)); }

void SetItemNumber(HWND dialog, int id, ULONG value) { SetDlgItemInt(dialog, id, value, FALSE); }

bool ClampItem(HWND dialog, const NumberEdit& edit)
{
    const ULONG value = ItemNumber(dialog, edit.id);
    const ULONG clamped = value < edit.low ? edit.low : value > edit.high ? edit.high : value;
    // Leaving an in-range text alone spares the edit a needless change notification and keeps what
    // was typed, such as leading zeros.
    if (clamped == value) return false;
    SetItemNumber(dialog, edit.id, clamped);
    return true;
}

void EnableItems(HWND dialog, std::initializer_list<int> ids, bool enable)
{
    for (const int id : ids) EnableWindow(GetDlgItem(dialog, id), enable ? TRUE : FALSE);
}

void SetSpinRange(HWND dialog, int spin, int low, int high)
{
    SendDlgItemMessageW(dialog, spin, UDM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

void ShowWarning(HWND owner, const std::u16string& text) { MessageBoxW(owner, text.c_str(), u"", MB_OK | MB_ICONWARNING); }

void ShowWarning(HWND owner, UINT stringId) { ShowWarning(owner, LoadText(stringId)); }

}  // namespace ubraconsole
