// FormatMessageW: finds the message (a string, a message file loaded as a data
// file, or the system table), formats it, and hands it out by the buffer rules.
#include <algorithm>

#include "Platform/Base/LastError.h"
#include "Platform/Modules/MessageFormatter.h"
#include "Platform/Modules/MessageTable.h"
#include "Platform/Modules/ModuleTable.h"
#include "Platform/Modules/Modules.h"
#include "Platform/Modules/SystemMessages.h"

namespace {

using platform::LanguageOrder;

// Looks a message up in a module loaded as a data file. A null or code module counts as having no
// table, which lets FindMessage go on to the system; an unknown handle is an error that ends the
// search.
DWORD FromModule(HMODULE module, DWORD messageId, const LanguageOrder& order, std::u16string* text)
{
    const auto mapping = platform::ModuleTable::Instance().DataFile(module);
    if (!mapping) {
        // The program and code modules carry no message table here.
        return !module || platform::ModuleTable::Instance().IsCodeModule(module) ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                                                 : ERROR_INVALID_HANDLE;
    }
    // The table is given the mapped bytes, so mapping has to stay in scope until Find has copied
    // the text out.
    const platform::MessageTable table(mapping->data(), mapping->size());
    switch (table.state()) {
    case platform::MessageTable::State::NotAMessageFile: return ERROR_RESOURCE_TYPE_NOT_FOUND;
    case platform::MessageTable::State::Damaged: return ERROR_INVALID_DATA;
    case platform::MessageTable::State::Valid: break;
    }
    return table.Find(messageId, order, text);
}

DWORD FindMessage(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, std::u16string* text)
{
    const DWORD sources = flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM);
    if (sources == 0) return ERROR_INVALID_PARAMETER;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        // A string source cannot be combined with another: FROM_STRING with FROM_SYSTEM is
        // refused, as is a null string.
        if (sources != FORMAT_MESSAGE_FROM_STRING || !source) return ERROR_INVALID_PARAMETER;
        *text = static_cast<LPCWSTR>(source);
        return ERROR_SUCCESS;
    }
    const LanguageOrder order(languageId);
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        const DWORD error = FromModule(static_cast<HMODULE>(const_cast<void*>(source)), messageId, order, text);
        // With both sources, a message the module lacks comes from the system.
        const bool lacking = error == ERROR_MR_MID_NOT_FOUND || error == ERROR_RESOURCE_TYPE_NOT_FOUND;
        // Other module errors, such as damaged data, are returned even when the system is also
        // allowed. Success leaves here too.
        if (!(lacking && (flags & FORMAT_MESSAGE_FROM_SYSTEM))) return error;
    }
    return platform::SystemMessages::Find(messageId, order, text);
}

DWORD Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     va_list* arguments)
{
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    const bool allocate = flags & FORMAT_MESSAGE_ALLOCATE_BUFFER;
    // With ALLOCATE_BUFFER the argument is really the address of a pointer. Clearing it first
    // means a later failure leaves null there.
    if (allocate) *reinterpret_cast<LPWSTR*>(buffer) = nullptr;

    std::u16string message;
    DWORD error = FindMessage(flags, source, messageId, languageId, &message);
    if (error != ERROR_SUCCESS) return Fail(error);
    std::u16string output;
    error = platform::MessageFormatter(flags, arguments).Format(message, &output);
    if (error != ERROR_SUCCESS) return Fail(error);

    // Counts the terminator, in characters.
    const size_t needed = output.size() + 1;
    if (allocate) {
        // Here size is a minimum. Five characters of output need 6: with size 64 the block holds
        // 64 characters, with size 0 it holds 6.
        const size_t characters = std::max<size_t>(needed, size);
        // The block becomes the caller's, to be freed with LocalFree.
        auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, characters * sizeof(WCHAR)));
        if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        output.copy(block, output.size());
        // copy writes no terminator, so it is added by hand.
        block[output.size()] = 0;
        *reinterpret_cast<LPWSTR*>(buffer) = block;
    } else {
        // A buffer too small is left as it was.
        if (needed > size) return Fail(ERROR_INSUFFICIENT_BUFFER);
        output.copy(buffer, output.size());
        buffer[output.size()] = 0;
    }
    // The terminator is not counted. Empty output therefore returns 0 as well, but without going
    // through Fail.
    return static_cast<DWORD>(output.size());
}
