/*
 * Turns an event record into display text by way of the registry and the modules it names. Text
 * asks FilesOf for the source's modules, then tries FormatMessageW on each in registered order
 * until one yields a message. FilesOf fills files_ on the first request for a log and source and
 * answers later ones from it. The module handles stay loaded until the destructor frees them.
 * files_ has no lock, so calls on one object must not overlap.
 */
#include "Platform/Log/EventMessageFiles.h"

#include "Platform/Base/Strings.h"
#include "Platform/Windows.h"

namespace platform {
namespace {

// Relative to HKEY_LOCAL_MACHINE; the closing backslash lets FilesOf append the log's name
// directly.
constexpr const char16_t* kEventLogKey = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
// FormatMessage's inserts run from %1 to %99.
constexpr size_t kInserts = 99;

// Asks for the value's size first, then its data. A missing key, another type, or a size of zero
// or over 64 KiB gives an empty text; a failed expansion gives the text unexpanded.
std::u16string ReadMessageFileValue(const std::u16string& keyPath)
{
    ScopedKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), u"EventMessageFile", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0 || bytes > 64 * 1024)
        return {};
    std::u16string text(bytes / sizeof(WCHAR), u'\0');
    if (RegQueryValueExW(key.get(), u"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS)
        return {};
    text.resize(std::min(text.size(), bytes / sizeof(WCHAR)));
    // Stored registry strings may or may not end in a NUL. Without one, find returns npos and
    // substr keeps the whole text.
    text = text.substr(0, text.find(u'\0'));
    if (type != REG_EXPAND_SZ) return text;
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::u16string expanded(needed, u'\0');
    const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
    if (written == 0 || written > needed) return text;
    // The count includes the terminating NUL: for a four-character result, written is 5 and the
    // text is cut to 4.
    expanded.resize(written - 1);
    return expanded;
}

}  // namespace

EventMessageFiles::~EventMessageFiles()
{
    for (auto& [source, modules] : files_) {
        for (HMODULE module : modules) FreeLibrary(module);
    }
}

const std::vector<HMODULE>& EventMessageFiles::FilesOf(const std::string& log, const std::string& source)
{
    const std::u16string keyPath = kEventLogKey + Widen(log) + u"\\" + Widen(source);
    const std::u16string cacheKey = WideLower(keyPath);
    if (const auto found = files_.find(cacheKey); found != files_.end()) return found->second;
    // The entry is made before anything can fail, so a source without usable files is remembered
    // as an empty list. References to map values survive later insertions, which keeps the
    // returned one valid.
    std::vector<HMODULE>& modules = files_[cacheKey];
    // A source name with a separator would name another key.
    if (source.empty() || source.find('\\') != std::string::npos) return modules;
    const std::u16string list = ReadMessageFileValue(keyPath);
    // Empty parts are skipped: "a.dll;;b.dll" loads two files. After the last part, start lies
    // past the end and stops the loop.
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) end = list.size();
        const std::u16string file = list.substr(start, end - start);
        start = end + 1;
        if (file.empty()) continue;
        // Loaded as data: a message file's code, if it had any, never runs.
        if (HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) modules.push_back(module);
    }
    return modules;
}

std::optional<std::string> EventMessageFiles::Text(const std::string& log, const EventRecord& record)
{
    const std::vector<HMODULE>& modules = FilesOf(log, record.source);
    if (modules.empty()) return std::nullopt;
    // An insert the record has no string for stays as it is written, as an
    // event viewer shows it.
    std::vector<std::u16string> missing;
    // With two strings, missing[0] is "%3". The vector must be complete before line pointers are
    // taken from it, because growth could move its texts.
    for (size_t i = record.strings.size(); i < kInserts; ++i) missing.push_back(u"%" + Widen(std::to_string(i + 1)));
    std::vector<DWORD_PTR> inserts;
    for (const auto& text : record.strings) {
        // Strings after the ninety-ninth have no insert to fill.
        if (inserts.size() == kInserts) break;
        inserts.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
    }
    for (size_t i = 0; inserts.size() < kInserts; ++i) inserts.push_back(reinterpret_cast<DWORD_PTR>(missing[i].c_str()));
    for (HMODULE module : modules) {
        LPWSTR text = nullptr;
        // The text's own line breaks become blanks: a record is one line.
        const DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                                 FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                             module, record.eventId, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                             reinterpret_cast<va_list*>(inserts.data()));
        if (written == 0 || text == nullptr) continue;
        // FormatMessageW allocated the buffer, so the text is copied out before LocalFree.
        std::u16string line(text, written);
        LocalFree(text);
        while (!line.empty() && (line.back() == u' ' || line.back() == u'\r' || line.back() == u'\n')) line.pop_back();
        return Narrow(line);
    }
    return std::nullopt;
}

}  // namespace platform
