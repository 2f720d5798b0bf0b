// The place of a trace point: the source file without its folders, and the line.
#pragma once

#include <string>

#include "Platform/Windows.h"

class CTraceLocation {
public:
    // `file` is the compiler's (ANSI) file name, as __FILE__ gives it.
    CTraceLocation(const char* file, int line);

    // The part after the last folder separator ('\' or, for Linux compilers,
    // '/'); the path itself when it has none.
    static std::u16string StripDirectory(const std::u16string& path);

    std::u16string file;
    LONG line;
};

// The location of the line that names it.
#define TRACE_LOCATION() CTraceLocation(__FILE__, __LINE__)
