/*
 * Establishes who is at the other end of a socket, tests that identity against the COM access
 * list, and records refusals in the event log. IdentifyPeer takes the identity from the kernel,
 * and the other functions work from its result. The Report functions build their text and go
 * through ReportAbout, where a shared limiter holds back repeats for each event and account, so a
 * busy or failing peer cannot flood the log.
 */
#include "Platform/Remote/PeerSecurity.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Com/ComApi.h"
#include "Platform/Internal/Unix.h"
#include "Platform/Log/EventLog.h"

namespace platform::remote {
namespace {

// Supplementary groups as the kernel recorded them for the socket; the
// process's status file only when the kernel cannot say.
std::vector<uint32_t> PeerGroups(int fd, uint32_t pid)
{
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
#ifdef SO_PEERGROUPS
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
        groups.resize(size / sizeof(gid_t));
        return {groups.begin(), groups.end()};
    }
    // On ERANGE the kernel has stored the size it needs. For 100 groups the first try offers 256
    // bytes, gets 400 back, and the second asks with room for 100. The cap bounds what is
    // allocated.
    if (errno == ERANGE && size / sizeof(gid_t) <= 65536) {
        groups.resize(size / sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(size / sizeof(gid_t));
            return {groups.begin(), groups.end()};
        }
    }
#endif
    // If the status file cannot be read, the loop does not run and the list is empty.
    std::vector<uint32_t> result;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Groups:", 0) != 0) continue;
        // Skips the 7 characters of "Groups:"; the numbers after it are separated by white space.
        std::istringstream numbers(line.substr(7));
        uint32_t gid = 0;
        while (numbers >> gid) result.push_back(gid);
    }
    return result;
}

// One record of a kind about an account, then one every ten seconds at most.
class ReportLimiter {
public:
    // Whether to write now; `suppressed` how many were left out since the last.
    bool admit(DWORD id, uint32_t uid, uint64_t& suppressed)
    {
        // A steady clock, so that setting the system time neither silences nor releases records.
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        // Bounds the memory used when many accounts appear. Clearing forgets the suppressed
        // counts, and the next record of each pair is written as if it were the first.
        if (state_.size() > kMaxKeys) state_.clear();
        auto [it, first] = state_.try_emplace({id, uid});
        Entry& entry = it->second;
        // A suppressed record does not move entry.last, so a steady stream still gets through.
        // Records at 0, 3, 7 and 12 seconds write the first and the last, the last reporting 2
        // suppressed.
        if (!first && now - entry.last < kInterval) {
            ++entry.suppressed;
            return false;
        }
        entry.last = now;
        suppressed = std::exchange(entry.suppressed, 0);
        return true;
    }

private:
    static constexpr auto kInterval = std::chrono::seconds(10);
    static constexpr size_t kMaxKeys = 4096;
    struct Entry {
        std::chrono::steady_clock::time_point last;
        uint64_t suppressed = 0;
    };
    std::mutex lock_;
    std::map<std::pair<DWORD, uint32_t>, Entry> state_;
};

ReportLimiter& Limiter()
{
    static ReportLimiter* limiter = new ReportLimiter;
    return *limiter;
}

// Best effort: when the event source cannot be opened the record is dropped and the caller is not
// told.
void Report(WORD type, DWORD id, const std::string& text)
{
    HANDLE source = RegisterEventSourceW(nullptr, u"DCOM");
    if (!source) return;
    const std::u16string wide = Widen(text);
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSourceW(source);
}

std::string Describe(const PeerIdentity& peer)
{
    if (!peer.known) return "an unidentified process";
    return "process " + std::to_string(peer.pid) + " (uid " + std::to_string(peer.uid) + ", gid " +
           std::to_string(peer.gid) + ")";
}

// Asks the limiter before writing and adds the number left out since the last record of this event
// and account.
void ReportAbout(uint32_t uid, DWORD id, std::string text)
{
    uint64_t suppressed = 0;
    if (!Limiter().admit(id, uid, suppressed)) return;
    if (suppressed > 0) text += " (" + std::to_string(suppressed) + " more like it were not recorded.)";
    Report(EVENTLOG_ERROR_TYPE, id, text);
}

}  // namespace

// The credentials are those the kernel recorded for the socket, not something the peer sends.
// known is set only once the kernel has answered, and AccessListAdmits refuses a peer without it.
PeerIdentity IdentifyPeer(int fd)
{
    PeerIdentity peer;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return peer;
    peer.known = true;
    peer.pid = static_cast<uint32_t>(credentials.pid);
    peer.uid = static_cast<uint32_t>(credentials.uid);
    peer.gid = static_cast<uint32_t>(credentials.gid);
    peer.groups = PeerGroups(fd, peer.pid);
    // The supplementary list need not contain the primary group, so it is added when absent; an
    // access check then has a single list to search.
    if (std::find(peer.groups.begin(), peer.groups.end(), peer.gid) == peer.groups.end())
        peer.groups.push_back(peer.gid);
    return peer;
}

bool AccessListAdmits(const PeerIdentity& peer)
{
    if (!peer.known) return false;
    return GetComSecuritySettings().access.admits(peer.uid, peer.groups);
}

void ReportRefusedCaller(const PeerIdentity& peer)
{
    ReportAbout(peer.uid, kEventAccessDenied,
                "Access denied: " + Describe(peer) + " is not admitted by the access list of process " +
                    std::to_string(getpid()) + ".");
}

void ReportMalformedFrame(const PeerIdentity& peer, const std::string& why)
{
    ReportAbout(peer.uid, kEventMalformedFrame, "Connection from " + Describe(peer) + " closed: " + why + ".");
}

// held is the caller's count and is only printed; the limit itself is not applied here.
void ReportTooManyConnections(const PeerIdentity& peer, uint32_t held)
{
    ReportAbout(peer.uid, kEventTooManyConnections,
                "Connection from " + Describe(peer) + " refused: its account already holds " + std::to_string(held) +
                    " connections to process " + std::to_string(getpid()) + ".");
}

void ReportWrongServer(const PeerIdentity& peer, const std::string& endpoint)
{
    ReportAbout(peer.uid, kEventWrongServer,
                "No call sent: " + Describe(peer) + " answered at " + endpoint +
                    ", which is not its own, or serves a class its account may not serve.");
}

// Uses the same event id as ReportWrongServer, so for one account the two share a ten-second
// interval and a suppressed count.
void ReportRefusedPublication(const GUID& clsid, uint32_t uid)
{
    ReportAbout(uid, kEventWrongServer,
                "Class " + Narrow(GuidToString(clsid)) + " is not published: uid " + std::to_string(uid) +
                    " is not an account that serves this machine's classes.");
}

}  // namespace platform::remote
