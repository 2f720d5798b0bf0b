// Who is at the other end of a connection, from the socket itself, and
// whether this process's access list (CoInitializeSecurity) admits them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"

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
// closed for a malformed frame, an account over its share of connections, a
// process that answered for an endpoint or class that is not its own, a
// class that this account may not publish. Records of one kind about one
// account are rate-limited: after the first, one every ten seconds, which
// says how many were left out.
inline constexpr uint32_t kEventAccessDenied = 10016;
inline constexpr uint32_t kEventMalformedFrame = 10028;
inline constexpr uint32_t kEventTooManyConnections = 10029;
inline constexpr uint32_t kEventWrongServer = 10030;
void ReportRefusedCaller(const PeerIdentity& peer);
void ReportMalformedFrame(const PeerIdentity& peer, const std::string& why);
void ReportTooManyConnections(const PeerIdentity& peer, uint32_t held);
void ReportWrongServer(const PeerIdentity& peer, const std::string& endpoint);
void ReportRefusedPublication(const GUID& clsid, uint32_t uid);

}  // namespace platform::remote
