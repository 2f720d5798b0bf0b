/*
 * Spawns a program with its standard streams on two pipes and collects what it prints in one
 * growing string. Start has to succeed first; WaitForLine and Finish then both pull output through
 * ReadSome, which records the end of the output by setting the descriptor to -1. A pidfd lets
 * Finish poll for the process's end and for output together, and Reap alone collects the exit
 * status.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace endtoend {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // The pid check matters: kill with -1 would signal every process this one may signal.
    if (pid_ > 0 && !ended_) Reap(true);
    CloseAll();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies at 0, 1 and 2
    // lose the flag and stay open.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    outputFd_ = out[0];
    if (error != 0) {
        pid_ = -1;
        CloseAll();
        return false;
    }
    // Through the system call: the C library's header of this release declares
    // the function without C linkage.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    // On false the child is already running; pid_ stays set, so the destructor still kills and
    // reaps it.
    return pidfd_ >= 0;
}

bool ChildProcess::ReadSome(int timeoutMs)
{
    if (outputFd_ < 0) return false;
    pollfd ready{outputFd_, POLLIN, 0};
    const int n = poll(&ready, 1, timeoutMs);
    // A timeout or an interrupting signal is not the end of the output, so both return true and
    // the caller checks its own deadline.
    if (n <= 0) return n == 0 || errno == EINTR;
    char buffer[4096];
    const ssize_t got = ::read(outputFd_, buffer, sizeof buffer);
    if (got <= 0) {
        ::close(outputFd_);
        outputFd_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool ChildProcess::WaitForLine(const std::string& prefix, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Start of the first unchecked line. With "ab\ncd" and prefix "cd", "ab" fails, this becomes
    // 3, and "cd" waits for its newline.
    size_t scanned = 0;
    for (;;) {
        // Whole lines only: a line still being written is looked at again.
        size_t end;
        while ((end = output_.find('\n', scanned)) != std::string::npos) {
            if (output_.compare(scanned, prefix.size(), prefix) == 0) return true;
            scanned = end + 1;
        }
        if (Remaining(deadline) == 0 || !ReadSome(Remaining(deadline))) return false;
    }
}

bool ChildProcess::WriteLine(const std::string& line)
{
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::Finish(int timeoutMs)
{
    if (pid_ <= 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The end of the output may come later than the end of the process (a
    // service it started could hold the pipe): the process's end decides.
    while (!ended_) {
        pollfd ready[2] = {{pidfd_, POLLIN, 0}, {outputFd_, POLLIN, 0}};
        // Once the output has ended only the pidfd is polled, and ready[1].revents keeps its
        // initial 0.
        const int n = poll(ready, outputFd_ >= 0 ? 2 : 1, Remaining(deadline));
        if (n == 0) break;
        if (n < 0 && errno != EINTR) break;
        if (ready[1].revents != 0) ReadSome(0);
        if (ready[0].revents != 0) Reap(false);
    }
    if (!ended_) {
        Reap(true);
        return false;
    }
    // What it wrote before it ended is in the pipe already.
    while (outputFd_ >= 0) {
        // The zero timeout stops at an empty pipe, even if another process still holds its write
        // end.
        pollfd ready{outputFd_, POLLIN, 0};
        if (poll(&ready, 1, 0) != 1 || !ReadSome(0)) break;
    }
    return true;
}

void ChildProcess::Reap(bool kill)
{
    if (kill) ::kill(pid_, SIGKILL);
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) {
        // Keeps the destructor from signalling a pid the system may have reused.
        ended_ = true;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

void ChildProcess::CloseAll()
{
    for (int* fd : {&pidfd_, &input_, &outputFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace endtoend
