// Debugger output: there is no debugger to attach, so the text goes to the file
// named by PLATFORM_DEBUG_OUTPUT (appended by every process, each text in one
// write), or to standard error. The text is written exactly as given: callers
// add their own line feeds.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Base/Strings.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Log/EventLog.h"

namespace platform {
namespace {

void DebugOutput(const std::string& text)
{
    if (text.empty()) return;
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    const char* target = std::getenv("PLATFORM_DEBUG_OUTPUT");
    posix::ScopedFd file;
    if (target != nullptr && *target != 0) {
        file.reset(posix::RetryOnEintr(
            [&] { return ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644); }));
    }
    // Debugger output never fails its caller.
    (void)posix::WriteAll(file ? file.get() : STDERR_FILENO, text);
    // Writing debugger output leaves the caller's errors as they were.
    SetLastError(savedError);
    errno = savedErrno;
}

}  // namespace
}  // namespace platform

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr) return;
    platform::DebugOutput(platform::Narrow(std::u16string_view(text, platform::WideLength(text))));
}

void OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr) return;
    platform::DebugOutput(std::string(text, std::strlen(text)));
}
