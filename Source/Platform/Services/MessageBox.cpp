// Message boxes of programs without a desktop: one line on standard error.
#include <cstdio>
#include <string>

#include "Platform/Base/Strings.h"
#include "Platform/Services/MessageBox.h"

int MessageBoxW(HWND /*window*/, LPCWSTR text, LPCWSTR caption, UINT type)
{
    const std::string shownCaption = caption ? platform::Narrow(caption) : std::string("Error");
    const std::string shownText = text ? platform::Narrow(text) : std::string();
    std::fprintf(stderr, "%s: %s\n", shownCaption.c_str(), shownText.c_str());
    std::fflush(stderr);
    (void)type;
    return IDOK;
}
