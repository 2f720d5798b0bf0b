// This process's endpoint: a listening Unix stream socket in its account's
// folder (com/<uid>/<pid>.<random>), made on first use, and the thread that
// accepts connections on it. Anyone may connect; a caller is judged as it is
// accepted, from the socket's credentials, before any of its bytes is read:
// one that the access list does not admit, or whose account already holds
// as many connections as it may, gets a refusal frame and is closed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Platform/Base/Types.h"

namespace platform::remote {

struct PeerIdentity;

class Endpoint {
public:
    static Endpoint& Instance();
    // Where this process listens, or, for a client only, the identity it
    // announces; empty when no socket could be made.
    std::string path();
    // An accepted connection of `uid` has ended.
    void connectionEnded(uint32_t uid);

private:
    void acceptLoop(int fd);
    HRESULT admit(const PeerIdentity& peer);
    void shedOne(int listener);
    std::mutex lock_;
    std::condition_variable ended_;
    std::string path_;
    std::map<uint32_t, uint32_t> perAccount_;  // accepted connections still open
    int reserve_ = -1;  // the accept thread's: spent to refuse one caller when descriptors run out
};

// Sends a refusal frame on a connection that will not be served (never blocks).
void SendRefusal(int fd, HRESULT why);

}  // namespace platform::remote
