/*
 * Starts the servers and the proxy that the web-proxy tests talk to, and sends HTTP to them over
 * plain loopback sockets. nginx gets a port from FreePort through its configuration, while the
 * Python origin and the proxy print theirs and it is parsed from their output, so a port or URL is
 * usable once Start has returned true. RawExchange uses one connection per request and records how
 * that connection ended. KeepAliveClient stays on one connection and cuts the stream into
 * responses, keeping surplus bytes for the next call.
 */
#include "WebPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>

#include "TestRoot.h"

namespace webtest {

namespace {

constexpr int kStartMs = 20000;

std::string SupportDir() { return testsupport::SourceDir() + "/Tests/Platform/Isapi/Support"; }

}  // namespace

bool HaveProgram(const std::string& name)
{
    return testsupport::RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the initialisation, which makes bind pick a free one; getsockname then
    // reads it back. Closing the socket releases the port, so another process can take it before
    // the caller does.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Nginx::Start(const std::string& dir, const std::string& www)
{
    dir_ = dir;
    testsupport::RunCommand("mkdir -p '" + dir + "/temp'");
    // FreePort's number may be taken by the time nginx binds it, so each attempt asks for a new
    // port and rewrites the configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        // Started as root, nginx would run its workers as an unprivileged user who may be unable
        // to read the test's directories, hence the user line. The pid, log and temp paths all lie
        // in `dir`, so instances with different directories do not collide.
        const std::string conf =
            std::string(::geteuid() == 0 ? "user root root;\n" : "") + "daemon on;\npid " + dir + "/nginx.pid;\n" +
            "error_log " + dir + "/error.log;\nworker_processes 2;\nevents { worker_connections 4096; }\n" +
            "http {\n  access_log off;\n  client_body_temp_path " + dir + "/temp/body;\n  proxy_temp_path " + dir +
            "/temp/proxy;\n  fastcgi_temp_path " + dir + "/temp/fastcgi;\n  uwsgi_temp_path " + dir +
            "/temp/uwsgi;\n  scgi_temp_path " + dir + "/temp/scgi;\n  sendfile on;\n  keepalive_requests 10000;\n" +
            "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " backlog=4096;\n    root " + www +
            ";\n  }\n}\n";
        testsupport::WriteFile(dir + "/nginx.conf", conf);
        std::string output;
        // nginx listens before it becomes a daemon: when it returns, the port is open.
        if (testsupport::RunCommand("nginx -c " + dir + "/nginx.conf -p " + dir + " 2>&1", &output) == 0) return true;
    }
    port_ = 0;
    return false;
}

void Nginx::Stop()
{
    // An empty `dir_` means never started or already stopped, so the destructor can follow an
    // explicit Stop.
    if (dir_.empty() || !testsupport::FileExists(dir_ + "/nginx.pid")) return;
    const pid_t pid = std::atoi(testsupport::ReadFile(dir_ + "/nginx.pid").c_str());
    // atoi gives 0 for text that is no number, and kill with pid 0 would signal the test's own
    // process group.
    if (pid > 0) ::kill(pid, SIGTERM);
    // nginx removes its pid file when its master ends.
    for (int i = 0; i < 200 && testsupport::FileExists(dir_ + "/nginx.pid"); ++i) {
        // poll skips a negative descriptor, so this is a plain 25 ms sleep; 200 rounds bound the
        // wait to about 5 seconds.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 25);
    }
    dir_.clear();
}

std::string Nginx::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

bool PythonOrigin::Start(const std::string& www)
{
    if (!process_.Start("/usr/bin/python3", {SupportDir() + "/origin.py", www})) return false;
    if (!process_.WaitForLine("port ", kStartMs)) return false;
    const size_t at = process_.Output().find("port ");
    // Skips the 5 characters of "port "; atoi stops at the first character that is no digit.
    port_ = std::atoi(process_.Output().c_str() + at + 5);
    return port_ > 0;
}

std::string PythonOrigin::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int PythonOrigin::Hits(const std::string& path) const
{
    std::string output;
    if (testsupport::RunCommand("curl -s --max-time 10 '" + Url("/hits" + path) + "'", &output) != 0) return -1;
    return std::atoi(output.c_str());
}

bool ProxyProcess::Start(const std::vector<std::string>& arguments, const std::string& debugFile)
{
    Stop();
    process_ = std::make_unique<endtoend::ChildProcess>();
    // With port 0 the proxy binds a port of its own choice and prints it, which avoids the gap
    // between choosing and binding that FreePort has.
    std::vector<std::string> all = {"webproxy", "--listen", "127.0.0.1:0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ::setenv("PLATFORM_DEBUG_OUTPUT", debugFile.c_str(), 1);
    // The child copies the environment when it starts, so the variable is set just around this
    // call and later children do not inherit it.
    const bool started = process_->Start(testsupport::ProgramPath("platform"), all);
    ::unsetenv("PLATFORM_DEBUG_OUTPUT");
    if (!started || !process_->WaitForLine("webproxy: listening on ", kStartMs)) return false;
    const std::string& output = process_->Output();
    const size_t at = output.find("listening on 127.0.0.1:");
    port_ = std::atoi(output.c_str() + at + std::string("listening on 127.0.0.1:").size());
    return port_ > 0;
}

bool ProxyProcess::Stop()
{
    if (!process_) return false;
    ::kill(process_->Pid(), SIGTERM);
    const bool ended = process_->Finish(30000);
    // The exit code counts only if the process ended within the 30 seconds.
    const bool clean = ended && process_->ExitCode() == 0;
    return clean;
}

int RawResponse::status() const
{
    // In "HTTP/1.1 200" the status starts at index 9 and the text is 12 bytes long; anything
    // shorter has no full status and gives 0.
    if (bytes.compare(0, 5, "HTTP/") != 0 || bytes.size() < 12) return 0;
    return std::atoi(bytes.c_str() + 9);
}

std::string RawResponse::body() const
{
    const size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

std::string RawResponse::header(const std::string& name) const
{
    const size_t end = bytes.find("\r\n\r\n");
    const std::string head = bytes.substr(0, end);
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        // Comparing the colon too keeps "Content" from matching "Content-Length". Case is ignored
        // and the first match wins.
        if (strncasecmp(head.c_str() + at, (name + ":").c_str(), name.size() + 1) == 0) {
            size_t value = at + name.size() + 1;
            while (value < head.size() && head[value] == ' ') ++value;
            // `head` stops before the blank line, so the last header has no line end after it; the
            // count is then huge and substr takes the rest.
            return head.substr(value, head.find("\r\n", value) - value);
        }
    }
    return {};
}

RawResponse RawExchange(int port, const std::string& request, int timeoutMs, size_t stopAfter,
                        const std::function<void(size_t)>& onProgress)
{
    RawResponse response;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return response;
    }
    response.connected = true;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        response.reset = true;
        ::close(fd);
        return response;
    }
    // One deadline covers the whole exchange, so a peer sending a few bytes at a time cannot
    // extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) {
            response.timedOut = true;
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            response.reset = true;
            break;
        }
        if (n == 0) {
            response.closed = true;
            break;
        }
        response.bytes.append(buffer, static_cast<size_t>(n));
        if (onProgress) onProgress(response.bytes.size());
        // Leaving here sets none of `reset`, `closed` and `timedOut`: the client hung up by
        // choice.
        if (stopAfter > 0 && response.bytes.size() >= stopAfter) break;
    }
    ::close(fd);
    return response;
}

std::string GetRequest(const std::string& url, const std::string& extraHeaders)
{
    const size_t hostStart = url.find("//") + 2;
    const std::string host = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    // The request line carries the whole URL, as a proxy expects. `extraHeaders` must end each
    // line with \r\n, because the blank line follows directly. "Connection: close" lets
    // RawExchange take the end of the connection as the end of the response.
    return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

KeepAliveClient::~KeepAliveClient()
{
    if (fd_ >= 0) ::close(fd_);
}

bool KeepAliveClient::Connect(int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool KeepAliveClient::Get(const std::string& url, const std::string& host, std::string* response, int timeoutMs)
{
    const std::string request = "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    bool ended = false;
    for (;;) {
        // Looks at `pending_` before reading, since the previous call may already have received
        // the start of this response.
        const size_t headEnd = pending_.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            RawResponse head;
            head.bytes = pending_.substr(0, headEnd + 4);
            const std::string length = head.header("Content-Length");
            if (!length.empty() && pending_.size() >= headEnd + 4 + std::stoul(length)) {
                // With the blank line at 100 and Content-Length 11 the response is 100 + 4 + 11 =
                // 115 bytes; what follows stays for the next call.
                const size_t total = headEnd + 4 + std::stoul(length);
                *response = pending_.substr(0, total);
                pending_.erase(0, total);
                return true;
            }
            // Without a Content-Length the body runs to the end of the connection, so nothing is
            // returned until then.
            if (length.empty() && ended) {
                response->swap(pending_);
                pending_.clear();
                return true;
            }
        }
        // The connection ended inside a head or before the announced length was reached.
        if (ended) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{fd_, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) ended = true;
        else pending_.append(buffer, static_cast<size_t>(n));
    }
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    // mt19937's sequence is fixed by the C++ standard, so the same size and seed give the same
    // bytes on each run.
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

}  // namespace webtest
