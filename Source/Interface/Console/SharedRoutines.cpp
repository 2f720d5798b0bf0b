/*
 * Turns result codes into readable texts, converts times and copies strings into task memory.
 * Error texts come from a message library, loaded at first need under a lock and kept until
 * FreeMessageLibrary, or from the system's table; the code's facility decides which.
 * messageWithError builds on that lookup to complete a sentence of the console.
 */
#include "SharedRoutines.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ModuleResources.h"

namespace {

// The message library, once it loaded; a failed load is tried again next time.
std::mutex g_libraryLock;
HMODULE g_library = nullptr;

HMODULE MessageLibrary()
{
    std::lock_guard<std::mutex> guard(g_libraryLock);
    if (g_library) return g_library;
    std::u16string path = ubraconsole::ModulePath();
    const size_t slash = path.find_last_of(u"/\\");
    // The folder is kept with its slash: C:\App\Console.dll gives C:\App\UbraMsg.dll. A path
    // without a slash leaves the bare file name.
    path = (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"UbraMsg.dll";
    g_library = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    return g_library;
}

// The system's own facilities, whose texts the message library holds.
bool IsSystemFacility(HRESULT code)
{
    // The facility is the 13 bits above the low word: 0x81010005 gives 0x101, which is in the
    // range, while 0x80070005 gives 7, which is not.
    const DWORD facility = (static_cast<DWORD>(code) >> 16) & 0x1FFF;
    return facility >= 0x101 && facility <= 0x10D;
}

}  // namespace

void FreeMessageLibrary()
{
    std::lock_guard<std::mutex> guard(g_libraryLock);
    if (g_library) FreeLibrary(std::exchange(g_library, nullptr));
}

int InfFormatResultTMessage(HRESULT code, LPWSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // Leaves the caller an empty string on each failure below.
    buffer[0] = 0;
    const HMODULE library = MessageLibrary();
    if (!library) {
        OutputDebugStringA("InfFormatResultTMessage() - failed to load UbraMsg.dll\n");
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    LPWSTR text = nullptr;
    // Inserts are ignored because no arguments are passed; placeholders such as %1 stay in the
    // text. The system allocates the text, hence the LocalFree.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (IsSystemFacility(code) ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD length = FormatMessageW(flags, IsSystemFacility(code) ? library : nullptr, static_cast<DWORD>(code), 0,
                                  reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (length == 0 || !text) return 0;
    std::u16string message(text, length);
    LocalFree(text);
    // A text of two characters comes back as it came.
    if (message.size() > 2) {
        while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n')) message.pop_back();
        if (!message.empty() && message.back() == u'.') message.pop_back();
    }
    // One place is kept for the terminator: with a size of 10, "Access is denied" is cut to
    // "Access is".
    const size_t count = std::min<size_t>(message.size(), static_cast<size_t>(size - 1));
    message.copy(buffer, count);
    buffer[count] = 0;
    return static_cast<int>(count);
}

std::u16string messageWithError(HRESULT code, UINT id)
{
    std::u16string message = ubraconsole::LoadText(id);
    WCHAR text[2048];
    // Without a text for the code the sentence stands alone; without a sentence the code's text
    // comes with no colon before it.
    if (InfFormatResultTMessage(code, text, 2048) > 0) {
        if (!message.empty()) message += u": ";
        message += text;
    }
    return message;
}

// Gives an all-zero time if a step fails. The offset in force now is applied, not that of the
// date: with a UTC+1 zone on summer time, a January 12:00 becomes 10:00.
SYSTEMTIME localToUtc(const SYSTEMTIME& local)
{
    FILETIME localFile{};
    FILETIME utcFile{};
    SYSTEMTIME utc{};
    if (SystemTimeToFileTime(&local, &localFile) && LocalFileTimeToFileTime(&localFile, &utcFile))
        FileTimeToSystemTime(&utcFile, &utc);
    return utc;
}

SYSTEMTIME utcToLocal(const SYSTEMTIME& utc)
{
    FILETIME utcFile{};
    FILETIME localFile{};
    SYSTEMTIME local{};
    if (SystemTimeToFileTime(&utc, &utcFile) && FileTimeToLocalFileTime(&utcFile, &localFile))
        FileTimeToSystemTime(&localFile, &local);
    return local;
}

namespace ubraconsole {

LPOLESTR CopyToTaskMemory(std::u16string_view text)
{
    // The view need not end in a zero, so room for one is added: 3 characters take 8 bytes.
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy) return nullptr;
    text.copy(copy, text.size());
    copy[text.size()] = 0;
    return copy;
}

}  // namespace ubraconsole
