// A relay on loopback that plays the HTTP filter with real sockets: for each
// client connection it accepts, it connects to the origin and pumps both
// directions through a rules object of its own, sending what the rules
// object gives out when its sink announces it; a graceful end closes the
// client's side, RULES_E_CUT resets it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rulestest {

class LiveRelay {
public:
    // Listens on a port of the kernel's choice.
    explicit LiveRelay(int originPort);
    ~LiveRelay();
    LiveRelay(const LiveRelay&) = delete;
    LiveRelay& operator=(const LiveRelay&) = delete;

    int Port() const { return port_; }
    // Ends the relay after the connection it serves now.
    void Stop();
    // How each connection ended so far ("graceful", "cut", or a failure).
    std::vector<std::string> Endings();

private:
    void Serve();
    void Relay(int client);

    int originPort_;
    int listen_ = -1;
    int stop_ = -1;  // an eventfd that ends the thread
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> endings_;
    std::thread thread_;
};

}  // namespace rulestest
