/*
 * Runs the outside programs that the tests talk to, all on the loopback address, and makes their
 * test data. nginx becomes a daemon, so it gets a port chosen beforehand and is stopped through
 * its pid file. The Python servers and the firewall program are child processes that choose their
 * own port and print it into a pipe, which Start reads before it returns true. Each destructor
 * sends SIGTERM and waits for the end, for nginx at most five seconds.
 */
#include "HttpPeers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "TestRoot.h"
#include "WaitUntil.h"

namespace httppeers {

// The name goes into a shell command without quotes, so it has to be a plain word.
bool HaveProgram(const std::string& name)
{
    return testsupport::RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Binds to port 0, lets the system choose and reads the choice back. The socket is closed before
// the caller uses the port, so another process can take it in between; Nginx::Start tries again
// for that reason.
int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// The same seed gives the same bytes on each run. Text uses only 26 letters, under 5 bits of
// information per byte, so it can be compressed; the full random bytes cannot.
void WriteRandom(const std::string& path, size_t size, unsigned seed, bool text)
{
    std::mt19937 random(seed);
    std::string data(size, 0);
    for (char& c : data) c = text ? static_cast<char>('a' + random() % 26) : static_cast<char>(random());
    testsupport::WriteFile(path, data);
}

bool Nginx::Start(const std::string& workFolder, const std::string& folder, std::string* error)
{
    // Kept before anything can fail, because the destructor looks for the pid file in this folder.
    work_ = workFolder;
    testsupport::RunCommand("mkdir -p " + work_ + "/temp");
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreePort();
        // As root, nginx would give its workers to another user, who may not be able to read the
        // test folders; hence the user line, which is left out otherwise. All temporary paths lie
        // in the work folder, so no system folder has to be writable.
        const std::string conf =
            std::string(geteuid() == 0 ? "user root root;\n" : "") + "daemon on;\npid " + work_ +
            "/nginx.pid;\nerror_log " + work_ + "/error.log;\nevents { worker_connections 2048; }\n"
            "worker_rlimit_nofile 8192;\nhttp {\n  access_log off;\n  client_body_temp_path " + work_ +
            "/temp/body;\n  proxy_temp_path " + work_ + "/temp/proxy;\n  fastcgi_temp_path " + work_ +
            "/temp/fastcgi;\n  uwsgi_temp_path " + work_ + "/temp/uwsgi;\n  scgi_temp_path " + work_ +
            "/temp/scgi;\n  sendfile on;\n  gzip on;\n  gzip_types text/plain application/octet-stream;\n"
            "  gzip_min_length 1;\n  keepalive_requests 100000;\n  server {\n    listen 127.0.0.1:" +
            std::to_string(port_) + " backlog=4096;\n    root " + folder + ";\n"
            "    location /cookies {\n      add_header Set-Cookie \"a=1\";\n"
            "      add_header Set-Cookie \"b=2; Path=/; HttpOnly\";\n"
            "      add_header Set-Cookie \"c=3\";\n      return 200 \"ok\\n\";\n    }\n"
            "    location /upload/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }\n  }\n}\n";
        testsupport::WriteFile(work_ + "/nginx.conf", conf);
        std::string output;
        // nginx listens before it turns into a daemon: once it returns, the port is open.
        if (testsupport::RunCommand("nginx -c " + work_ + "/nginx.conf -p " + work_ + " 2>&1", &output) == 0) return true;
        *error = output;
    }
    return false;
}

Nginx::~Nginx()
{
    const std::string pidFile = work_ + "/nginx.pid";
    // Nothing to stop if Start was never called or nginx left no pid file.
    if (work_.empty() || !testsupport::FileExists(pidFile)) return;
    const pid_t pid = std::stoi(testsupport::ReadFile(pidFile));
    // The daemon is not a child of this process, so waitpid cannot wait for it; the pid file shows
    // when it has ended.
    kill(pid, SIGTERM);
    // The master removes its pid file once its workers are gone.
    testsupport::WaitUntil([&] { return !testsupport::FileExists(pidFile); }, std::chrono::seconds(5));
}

bool PythonServer::Start(const std::string& folder, std::string* error)
{
    // The port must be flushed: standard output is a pipe here, and serve_forever does not return,
    // so a buffered line would never arrive.
    static const char* kScript =
        "import functools, http.server, sys\n"
        "class Handler(http.server.SimpleHTTPRequestHandler):\n"
        "    protocol_version = 'HTTP/1.1'\n"
        "    def log_message(self, *args): pass\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n";
    return Run(kScript, folder, "", error);
}

bool PythonServer::StartSlow(const std::string& bodyFile, int pieces, std::string* error)
{
    // Sends one piece a second. The step is rounded up so that there are never more pieces than
    // asked for: 10 bytes in 4 pieces give a step of 3 and the pieces 3, 3, 3 and 1.
    static const char* kScript =
        "import socket, sys, threading, time\n"
        "body, pieces = open(sys.argv[1], 'rb').read(), int(sys.argv[2])\n"
        "def serve(c):\n"
        "    c.recv(65536)\n"
        "    c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Type: text/plain\\r\\nContent-Length: %d\\r\\n'\n"
        "              b'Connection: close\\r\\n\\r\\n' % len(body))\n"
        "    step = (len(body) + pieces - 1) // pieces\n"
        "    for i in range(0, len(body), step):\n"
        "        time.sleep(1)\n"
        "        c.sendall(body[i:i + step])\n"
        "    c.close()\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(16)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()\n";
    return Run(kScript, bodyFile, std::to_string(pieces), error);
}

bool PythonServer::Run(const char* script, const std::string& argument, const std::string& second, std::string* error)
{
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // An empty second argument is left out altogether, so the script does not see an extra
        // empty word.
        if (second.empty())
            execlp("python3", "python3", "-c", script, argument.c_str(), nullptr);
        else
            execlp("python3", "python3", "-c", script, argument.c_str(), second.c_str(), nullptr);
        // Reached only if exec failed. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies shows up as the end of the
    // pipe instead of a wait until the timeout.
    close(out[1]);
    // The whole line: the number and its end may come in two writes.
    std::string line;
    char text[16];
    // Ends at the line's end, after 64 characters, at the end of the pipe or after ten seconds of
    // silence.
    while (line.find('\n') == std::string::npos && line.size() < 64) {
        pollfd readable{out[0], POLLIN, 0};
        if (poll(&readable, 1, 10000) != 1) break;
        const ssize_t n = read(out[0], text, sizeof text);
        if (n <= 0) break;
        line.append(text, static_cast<size_t>(n));
    }
    close(out[0]);
    // Without the line's end the number may be cut: 80 could be the start of 8080.
    if (line.find('\n') == std::string::npos) {
        *error = "the Python server did not start";
        return false;
    }
    port_ = std::atoi(line.c_str());
    return port_ > 0;
}

PythonServer::~PythonServer()
{
    // Zero means never started and -1 a failed fork. kill would take these values as a process
    // group or as every process it may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Collects the child, so that no zombie is left behind.
    waitpid(pid_, nullptr, 0);
}

bool FirewallProgram::Start(const std::vector<std::string>& flags, std::string* error)
{
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string program = testsupport::ProgramPath("platform");
    std::vector<std::string> words = {program, "firewall", "--socks", "127.0.0.1:0"};
    words.insert(words.end(), flags.begin(), flags.end());
    // The pointers lead into the strings of words, which must not change from here on. The list is
    // built before fork, so the child has little left to do but exec.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    // It prints its fronts, then "ready".
    std::string printed;
    char text[256];
    // Searches all the text so far each time, since "ready" may be split between two reads. Each
    // wait lasts at most 20 seconds.
    while (printed.find("ready") == std::string::npos) {
        pollfd readable{out[0], POLLIN, 0};
        if (poll(&readable, 1, 20000) != 1) break;
        const ssize_t n = read(out[0], text, sizeof text);
        if (n <= 0) break;
        printed.append(text, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t at = printed.find("socks 127.0.0.1:");
    if (printed.find("ready") == std::string::npos || at == std::string::npos) {
        *error = "the firewall did not start: " + printed;
        return false;
    }
    // 16 is the length of the text searched for above, so atoi starts at the first digit of the
    // port and stops at whatever follows it.
    socks_ = std::atoi(printed.c_str() + at + 16);
    return socks_ > 0;
}

FirewallProgram::~FirewallProgram()
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Returns only when the program has ended, so its ports are free again for the next test.
    waitpid(pid_, nullptr, 0);
}

}  // namespace httppeers
