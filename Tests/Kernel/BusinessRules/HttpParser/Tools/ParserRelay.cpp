// A relay that pushes real TCP connections through two parser facades, as
// the HTTP rules object does (without holding bodies for a scan): client
// bytes go through the request facade to the server, server bytes through
// the response facade to the client. Loopback only.
//
//   httpparser_relay UPSTREAM_PORT STORE_FOLDER [DUMP_FOLDER]
// prints the port it listens on, then serves each connection in a child.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ParserHarness.h"

using namespace httptest;

namespace {

bool writeAll(int fd, const BYTE* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Pulls everything the facade has now and sends it. False when the
// direction must be cut.
bool flush(HttpParserFacade& facade, int fd, std::vector<BYTE>& buffer, bool* drained)
{
    *drained = false;
    for (;;) {
        ULONG length = static_cast<ULONG>(buffer.size());
        LONG result = facade.nextBlockOut(buffer.data(), &length);
        if (result < 0 && result != outNoMessage) return false;
        if (length > 0 && !writeAll(fd, buffer.data(), length)) return false;
        if (result == outNoMessage) {
            *drained = true;
            return true;
        }
        if (result == outNoData) return true;
    }
}

int connectUpstream(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int serve(int client, int upstreamPort, const std::string& storeFolder, const std::string& dump)
{
    int server = connectUpstream(upstreamPort);
    if (server < 0) return 1;
    FolderFileStore store(storeFolder);
    Connection c(&store);
    std::ofstream dumpRequests, dumpResponses;
    if (!dump.empty()) {
        dumpRequests.open(dump + ".requests", std::ios::binary);
        dumpResponses.open(dump + ".responses", std::ios::binary);
    }
    std::vector<BYTE> in(256 * 1024), out(256 * 1024);
    bool clientDone = false, serverDone = false, refused = false;
    for (;;) {
        pollfd fds[2] = {{client, static_cast<short>(clientDone || refused ? 0 : POLLIN), 0},
                         {server, static_cast<short>(serverDone ? 0 : POLLIN), 0}};
        if (::poll(fds, 2, 60000) <= 0) return 2;
        if (fds[0].revents) {
            ssize_t n = ::recv(client, in.data(), in.size(), 0);
            if (n < 0) n = 0;
            if (dumpRequests.is_open()) dumpRequests.write(reinterpret_cast<char*>(in.data()), n);
            clientDone = n == 0;
            LONG state = c.requests->nextBlockIn(in.data(), static_cast<ULONG>(n), clientDone ? -1 : 0);
            if (state < 0) return 3;
            if (state == pstateFatal) {
                // The first request is refused: its error response goes to
                // the client and the connection ends after it.
                c.responses->AddErrorResponse(c.requests->GetLastErrorResponse());
                refused = true;
            } else if (state == pstateErrorAnswered) {
                c.responses->nextBlockIn(nullptr, 0, 0);
            }
            bool drained = false;
            if (!flush(*c.requests, server, out, &drained)) return 4;
            if (clientDone && drained) ::shutdown(server, SHUT_WR);
        }
        if (fds[1].revents) {
            ssize_t n = ::recv(server, in.data(), in.size(), 0);
            if (n < 0) n = 0;
            if (dumpResponses.is_open()) dumpResponses.write(reinterpret_cast<char*>(in.data()), n);
            serverDone = n == 0;
            if (c.responses->nextBlockIn(in.data(), static_cast<ULONG>(n), serverDone ? -1 : 0) < 0) return 5;
        }
        bool drained = false;
        if (!flush(*c.responses, client, out, &drained)) return 6;
        if (drained && (serverDone || refused)) break;
        if (clientDone && serverDone) break;
    }
    ::shutdown(client, SHUT_WR);
    // Let the client read everything before the socket goes.
    while (::recv(client, in.data(), in.size(), 0) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: httpparser_relay UPSTREAM_PORT STORE_FOLDER [DUMP_FOLDER]\n");
        return 2;
    }
    const int upstream = std::stoi(argv[1]);
    const std::string storeFolder = argv[2];
    const std::string dump = argc > 3 ? argv[3] : "";
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        return 1;
    }
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    ::signal(SIGCHLD, SIG_IGN);
    for (int serial = 0;; ++serial) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        if (::fork() == 0) {
            ::close(listener);
            const std::string tag = std::to_string(getpid()) + "-" + std::to_string(serial);
            int rc = serve(client, upstream, storeFolder + "/" + tag, dump.empty() ? "" : dump + "/" + tag);
            ::_exit(rc);
        }
        ::close(client);
    }
}
