/*
 * Builds a debugger line from a quoted call site, a line number and the text looked up for a code.
 * The Compose functions return the string and the Debug functions send it out.
 */
#include "Common/FailureDebugLine.h"

#include <cstdio>
#include <vector>

#include "Common/MessageText.h"

namespace {

std::u16string QuotedSite(LPCWSTR className, LPCWSTR methodName)
{
    std::u16string site = u"\"";
    site += className != nullptr ? className : u"";
    site += u"\"::\"";
    site += methodName != nullptr ? methodName : u"";
    site += u"\"";
    return site;
}

std::u16string AtLine(const char* pattern, int line, long long error)
{
    // The longer pattern has 25 fixed characters, plus at most 11 for the int and 20 for the long
    // long, so 64 is enough.
    char text[64];
    std::snprintf(text, sizeof text, pattern, line, error);
    return platform::Widen(text);
}

}  // namespace

std::u16string ComposeMessageDebugLine(LPCWSTR className, LPCWSTR methodName, int line, HRESULT code)
{
    // The extra zeroed element keeps the text terminated, and a failed lookup leaves it empty.
    std::vector<WCHAR> message(kMessageTextChars + 1, 0);
    GetMessageText(UBRA_MESSAGE_LIBRARY, static_cast<DWORD>(code), message.data(), kMessageTextChars);
    return QuotedSite(className, methodName) + AtLine(" at line %d ", line, 0) + u" - " + message.data() + u"\n";
}

std::u16string ComposeSystemErrorDebugLine(LPCWSTR className, LPCWSTR methodName, int line, DWORD error)
{
    // The code is printed as a signed number: 0x80070005 appears as -2147024891.
    return QuotedSite(className, methodName) +
           AtLine(" at line %d WIN32API code %lld ", line, static_cast<LONG>(error)) +
           SystemErrorText(error, kMessageTextChars);
}

void DebugMessageLine(LPCWSTR className, LPCWSTR methodName, int line, HRESULT code)
{
    OutputDebugStringW(ComposeMessageDebugLine(className, methodName, line, code).c_str());
}

void DebugSystemErrorLine(LPCWSTR className, LPCWSTR methodName, int line, DWORD error)
{
    OutputDebugStringW(ComposeSystemErrorDebugLine(className, methodName, line, error).c_str());
}
