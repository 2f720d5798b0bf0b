// A program of the tests run as a separate process, with pipes to its
// standard input and from its standard output (standard error joins it).
// Every read and wait is bounded; a child still running when the object goes
// is killed and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace endtoend {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `arguments` and the current environment.
    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // Reads until a whole line starting with `prefix` has arrived, within
    // the time; false when the output ended or the time ran out first.
    bool WaitForLine(const std::string& prefix, int timeoutMs);
    bool WriteLine(const std::string& line);
    // Reads the rest of the output and waits for the end of the process
    // within the time; false when it was still running (it is then killed).
    bool Finish(int timeoutMs);
    // The exit code once it ended normally, else -1.
    int ExitCode() const { return exitCode_; }
    // Everything it wrote.
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

private:
    // Reads what is there within the time; false at the end of the output.
    bool ReadSome(int timeoutMs);
    void Reap(bool kill);
    void CloseAll();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    std::string output_;
};

}  // namespace endtoend
