// The peers of the web-proxy tests, each a real program on loopback with a
// port of its own: nginx, the tests' Python origin, and the proxy itself
// (`platform webproxy`). Every start and stop is bounded; whatever is still
// running when the object goes is stopped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace webtest {

bool HaveProgram(const std::string& name);
// A loopback port that was free a moment ago.
int FreePort();

class Nginx {
public:
    ~Nginx() { Stop(); }
    // Serves `www`; its files and logs live in `dir`. False when it did not start.
    bool Start(const std::string& dir, const std::string& www);
    void Stop();
    int port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    std::string dir_;
    int port_ = 0;
};

class PythonOrigin {
public:
    bool Start(const std::string& www);
    int port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The requests it served for `path` so far (-1 when it does not answer).
    int Hits(const std::string& path) const;

private:
    endtoend::ChildProcess process_;
    int port_ = 0;
};

class ProxyProcess {
public:
    ~ProxyProcess() { Stop(); }
    // `platform webproxy --listen 127.0.0.1:0` with the extra arguments;
    // its debugger output goes to `debugFile`.
    bool Start(const std::vector<std::string>& arguments, const std::string& debugFile);
    // SIGTERM and a bounded wait; true when it ended by itself with code 0.
    bool Stop();
    int port() const { return port_; }
    std::string ProxyOption() const { return "-x http://127.0.0.1:" + std::to_string(port_); }
    const std::string& Output() const { return process_ ? process_->Output() : empty_; }

private:
    std::unique_ptr<endtoend::ChildProcess> process_;
    int port_ = 0;
    std::string empty_;
};

// What a client of the proxy saw of one request, read from a plain socket.
struct RawResponse {
    bool connected = false;
    std::string bytes;      // everything received
    bool reset = false;     // the connection ended with an error (reset)
    bool closed = false;    // it ended normally
    bool timedOut = false;
    int status() const;
    std::string body() const;  // after the head
    std::string header(const std::string& name) const;
};

// Sends `request` (a whole request text) to the proxy and reads until the
// connection ends, the time runs out, or `stopAfter` bytes came (0: no limit).
// `onProgress` (optional) is called with the byte count after each read.
RawResponse RawExchange(int port, const std::string& request, int timeoutMs, size_t stopAfter = 0,
                        const std::function<void(size_t)>& onProgress = nullptr);
std::string GetRequest(const std::string& url, const std::string& extraHeaders = "");

// One connection to the proxy for requests one after another. Each answer
// is read by its Content-Length, or to the end of the connection.
class KeepAliveClient {
public:
    ~KeepAliveClient();
    bool Connect(int port);
    // The whole response (head and body); false when none came in time.
    bool Get(const std::string& url, const std::string& host, std::string* response, int timeoutMs = 30000);

private:
    int fd_ = -1;
    std::string pending_;
};

// Deterministic bytes for a test file.
std::string RandomBytes(size_t size, unsigned seed);

}  // namespace webtest
