// Who is at the other end of a connection, from the socket itself, and
// whether this process's access list (CoInitializeSecurity) admits them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::remote {

struct PeerIdentity {
    bool known = false;
    uint32_t pid = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<uint32_t> groups;  // the primary group and the supplementary ones
};

PeerIdentity IdentifyPeer(int fd);
bool AccessListAdmits(const PeerIdentity& peer);

// Records in the event log (source "DCOM"): a refused caller, a connection
// closed for a malformed frame.
inline constexpr uint32_t kEventAccessDenied = 10016;
inline constexpr uint32_t kEventMalformedFrame = 10028;
void ReportRefusedCaller(const PeerIdentity& peer);
void ReportMalformedFrame(const PeerIdentity& peer, const std::string& why);

}  // namespace platform::remote
