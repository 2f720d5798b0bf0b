// Real peers for the end-to-end tests of the HTTP filter: nginx and a Python
// HTTP/1.1 server on loopback ports the kernel gave, each started in the
// test's machine root and stopped (by its process id) with the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace httppeers {

bool HaveProgram(const std::string& name);
// A loopback port that was free a moment ago.
int FreePort();
// Random bytes (or letters) into a file.
void WriteRandom(const std::string& path, size_t size, unsigned seed, bool text = false);

class Nginx {
public:
    // Serves `folder`; /cookies answers three Set-Cookie fields; /upload/
    // takes PUT; text is gzipped (chunked) for clients that ask.
    bool Start(const std::string& workFolder, const std::string& folder, std::string* error);
    ~Nginx();
    int Port() const { return port_; }

private:
    std::string work_;
    int port_ = 0;
};

class PythonServer {
public:
    // HTTP/1.1 with keep-alive over the files of `folder`.
    bool Start(const std::string& folder, std::string* error);
    // A server that answers every request with the bytes of `bodyFile`, sent
    // in `pieces` parts a second apart (a slow origin).
    bool StartSlow(const std::string& bodyFile, int pieces, std::string* error);
    ~PythonServer();
    int Port() const { return port_; }

private:
    bool Run(const char* script, const std::string& argument, const std::string& second, std::string* error);
    pid_t pid_ = -1;
    int port_ = 0;
};

// `platform firewall` as a program of the test's own, with the SOCKS5 front on
// a port the kernel gives; stopped (SIGTERM, by its process id) with the object.
class FirewallProgram {
public:
    // The flags after "--socks 127.0.0.1:0".
    bool Start(const std::vector<std::string>& flags, std::string* error);
    ~FirewallProgram();
    int SocksPort() const { return socks_; }

private:
    pid_t pid_ = -1;
    int socks_ = 0;
};

}  // namespace httppeers
