// Small helpers of the file tests: wide paths, a handle that closes itself,
// and a second process that holds a file open.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Platform/Windows.h"
#include "TestRoot.h"

extern char** environ;

namespace filestest {

inline std::u16string W(const std::string& text) { return platform::Widen(text); }

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

inline HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A process of files_share_holder that holds `path` open until it is told to
// end (its standard input closed) or destroyed.
class HolderProcess {
public:
    HolderProcess(const std::string& path, DWORD access, DWORD share, DWORD flags = FILE_ATTRIBUTE_NORMAL)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = testsupport::BuildDir() + "/tests/files_share_holder";
        const std::string a = std::to_string(access), s = std::to_string(share), f = std::to_string(flags);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), const_cast<char*>(a.c_str()),
                        const_cast<char*>(s.c_str()), const_cast<char*>(f.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~HolderProcess() { end(); }

    // Waits (at most 20 s) for the holder's "ready <error>" line; the error
    // of its open, or -1 when it never answered.
    long ready()
    {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{fromChild_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return -1;
            char buffer[64];
            const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
            if (n <= 0) return -1;
            line.append(buffer, static_cast<size_t>(n));
        }
        if (line.rfind("ready ", 0) != 0) return -1;
        return std::stol(line.substr(6));
    }

    // Tells the holder to end and waits for it; its exit status.
    int end()
    {
        if (pid_ <= 0) return -1;
        ::close(toChild_);
        ::close(fromChild_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace filestest
