// This process's endpoint: a listening Unix stream socket under the machine
// root (com/<pid>.<n>), made on first use, and the thread that accepts
// connections on it. The socket itself is open to every local user; who may
// call is decided per call by the access list.
#pragma once

#include <mutex>
#include <string>

namespace platform::remote {

class Endpoint {
public:
    static Endpoint& Instance();
    // The socket's path; empty when it could not be made.
    std::string path();

private:
    void acceptLoop(int fd);
    std::mutex lock_;
    std::string path_;
    std::string root_;
};

// The folder of endpoints and published classes under the machine root.
std::string ComRuntimeFolder();

}  // namespace platform::remote
