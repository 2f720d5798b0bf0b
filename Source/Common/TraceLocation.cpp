/*
 * Turns the compiler's file name into wide text without its folders; a null name gives an empty
 * one.
 */
#include "Common/TraceLocation.h"

CTraceLocation::CTraceLocation(const char* file, int line)
    : file(StripDirectory(platform::Widen(file != nullptr ? file : ""))), line(line)
{
}

std::u16string CTraceLocation::StripDirectory(const std::u16string& path)
{
    size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? path : path.substr(separator + 1);
}
