/*
 * Sets up and drives the far ends of the FTP tests by running system programs. EnterNamespace has
 * to come first; FtpServer::Start then launches the helper script as a server and learns its port
 * from the output, and Redirect steers new connections to the firewall's front. Ftplib runs the
 * same script as a client through Run, which bounds a shell command in time and collects its
 * output.
 */
#include "FtpPeers.h"

#include <sched.h>
#include <unistd.h>

#include <random>

#include "TestRoot.h"

namespace ftppeers {

namespace {

std::string PeersScript()
{
    return testsupport::SourceDir() + "/Tests/Interface/ISAFilters/ubraftp/Tools/ftp_peers.py";
}

// Nothing is escaped, so the text must not contain a single quote.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool HaveProgram(const std::string& name)
{
    return testsupport::RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

void WriteRandom(const std::string& path, size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, 0);
    // Keeps the low byte of each draw; the same seed and size give the same file again.
    for (char& c : data) c = static_cast<char>(random());
    testsupport::WriteFile(path, data);
}

std::string Sha256(const std::string& path)
{
    std::string output;
    testsupport::RunCommand("sha256sum " + Quote(path), &output);
    // sha256sum prints the digest, blanks and the path; the cut at the first blank leaves the 64
    // hex digits.
    return output.substr(0, output.find(' '));
}

std::string EnterNamespace()
{
    // The programs are checked before unshare, so a skip for a missing one leaves the process
    // where it was.
    if (!HaveProgram("nft") || !HaveProgram("ip")) return "nft or ip is missing (Debian packages nftables, iproute2)";
    if (testsupport::RunCommand("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0)
        return "pyftpdlib is missing (Debian package python3-pyftpdlib)";
    if (unshare(CLONE_NEWNET) != 0) return "no network namespace for this test (needs CAP_NET_ADMIN)";
    std::string output;
    // A new network namespace starts with its loopback down, and the 127.x addresses work only
    // once it is up.
    if (testsupport::RunCommand("ip link set lo up 2>&1", &output) != 0) return "loopback stays down: " + output;
    return {};
}

std::string Redirect(int frontPort)
{
    const std::string port = std::to_string(frontPort);
    const std::string rules = std::string("nft add table ip ftptest && nft add chain ip ftptest out "
                                          "'{ type nat hook output priority -100 ; }' && "
                                          "nft add rule ip ftptest out ip saddr '{ ") +
                              kClientAddress + ", " + kServerAddress + " }' meta l4proto tcp redirect to :" + port;
    std::string output;
    if (testsupport::RunCommand(rules + " 2>&1", &output) != 0) return "the kernel refused the redirect: " + output;
    return {};
}

bool FtpServer::Start(const std::string& folder, std::string* error, const std::string& masquerade)
{
    std::vector<std::string> arguments = {PeersScript(), "server", folder, kServerAddress};
    if (!masquerade.empty()) arguments.push_back(masquerade);
    if (!process_.Start("/usr/bin/python3", arguments) || !process_.WaitForLine("ready ", 20000)) {
        *error = "the FTP server did not start: " + process_.Output();
        return false;
    }
    const size_t at = process_.Output().find("ready ");
    // Skips the six characters of "ready "; a line "ready 40021" gives 40021.
    port_ = std::atoi(process_.Output().c_str() + at + 6);
    return port_ > 0;
}

int Run(const std::string& command, std::string* output, int timeoutMs)
{
    endtoend::ChildProcess process;
    output->clear();
    if (!process.Start("/bin/sh", {"-c", command})) return -1;
    const bool ended = process.Finish(timeoutMs);
    *output = process.Output();
    // What was printed before the time ran out is kept, with this note after it.
    if (!ended) *output += "\n(killed after " + std::to_string(timeoutMs) + " ms)";
    return process.ExitCode();
}

int Ftplib(int port, const std::string& action, std::string* output, int timeoutMs)
{
    // The action is left unquoted on purpose: the shell splits it into the script's separate
    // arguments.
    return Run("/usr/bin/python3 " + Quote(PeersScript()) + " client " + kServerAddress + " " + std::to_string(port) +
                   " " + kClientAddress + " " + action,
               output, timeoutMs);
}

}  // namespace ftppeers
