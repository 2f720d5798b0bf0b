/*
 * Both functions get their text from FormatMessageW, one from a library's message table and one
 * from the system.
 */
#include "Common/MessageText.h"

#include <algorithm>
#include <vector>

DWORD GetMessageText(LPCWSTR library, DWORD messageId, LPWSTR buffer, DWORD size)
{
    // Cleared first so that an error left by an earlier call is not returned as this one's.
    SetLastError(0);
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES);
    DWORD result = GetLastError();
    if (module == nullptr) return result != 0 ? result : static_cast<DWORD>(ERROR_MOD_NOT_FOUND);
    // Inserts are ignored: no caller passes arguments for them.
    DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, module, messageId, 0,
                                   buffer, size, nullptr);
    // Read before FreeLibrary, which could change the thread's last error.
    if (written == 0) result = GetLastError();
    FreeLibrary(module);
    return result;
}

std::u16string SystemErrorText(DWORD error, DWORD maxChars)
{
    // The size passed below counts the terminator, so the extra element lets maxChars characters
    // fit.
    std::vector<WCHAR> text(static_cast<size_t>(maxChars) + 1, 0);
    DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                   text.data(), maxChars + 1, nullptr);
    if (written == 0) return std::u16string();
    return std::u16string(text.data(), std::min<size_t>(written, maxChars));
}
