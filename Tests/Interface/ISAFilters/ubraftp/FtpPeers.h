// Real peers of the FTP filter's end-to-end tests, in a network namespace of
// the test's own: pyftpdlib on 127.0.0.2, clients (Python's ftplib, curl,
// lftp) from 127.0.0.5, and nftables rules that send every new connection of
// either address to the firewall's transparent front. The firewall's own
// connections come from 127.0.0.1 and go on unchanged. The namespace, its
// rules and every peer go with the test's process.
#pragma once

#include <string>

#include "ChildProcess.h"

namespace ftppeers {

constexpr const char* kServerAddress = "127.0.0.2";
constexpr const char* kClientAddress = "127.0.0.5";
constexpr const char* kDoneText = "226 Transfer complete (scanned by VRX)";

bool HaveProgram(const std::string& name);
// Random bytes into a file.
void WriteRandom(const std::string& path, size_t size, unsigned seed);
std::string Sha256(const std::string& path);

// Moves the test's process into a network namespace of its own with its
// loopback up; empty, or why that cannot be had (the test then skips).
std::string EnterNamespace();
// The redirect of the client's and the server's new connections to the
// front; empty, or the kernel's refusal.
std::string Redirect(int frontPort);

class FtpServer {
public:
    // Anonymous, writable FTP of `folder`. A masquerade address makes its 227
    // replies name that address instead of its own.
    bool Start(const std::string& folder, std::string* error, const std::string& masquerade = {});
    int Port() const { return port_; }

private:
    endtoend::ChildProcess process_;
    int port_ = 0;
};

// Python's ftplib from the client's address: `ftp_peers.py client` with the
// action and its arguments; its output (standard error too) and exit code.
int Ftplib(int port, const std::string& action, std::string* output, int timeoutMs = 120000);
// A command line through the shell, bounded in time; its exit code.
int Run(const std::string& command, std::string* output, int timeoutMs = 120000);

}  // namespace ftppeers
