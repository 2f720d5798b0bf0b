// Where endpoints and published classes live, and whom a name vouches for.
//
// Each account writes only its own folder, com/<uid>/ under the machine root
// (mode 0755, owned by that account): its processes' endpoints
// (<pid>.<random>) and the classes it serves (classes/{CLSID}). com/ itself
// is the machine owner's and writable by no one else, so nobody can plant a
// name in another account's folder or swap the folder for one of their own.
// A process whose account has no folder (and cannot make one) is a client
// only: it announces an identity that nobody can connect to, and its objects
// reach others only over the connections it opens itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::remote {

// com/ under the machine root (made when missing).
std::string ComRuntimeFolder();
// com/<uid>/, made when missing and this process may; empty when it is not
// there or is not that account's alone (another owner, writable by others,
// not a folder).
std::string AccountFolder(uint32_t uid, bool create);
// A name for a new endpoint of this process: in its account's folder when it
// has one, else an identity for a client only. Unguessable either way.
std::string NewEndpointName(bool& listenable);
// The account and process an endpoint name claims: com/<uid>/<pid>.<tag> or
// the client-only form. False for anything else.
bool ParseEndpointName(const std::string& endpoint, uint32_t& uid, uint32_t& pid, bool& listenable);
// The accounts trusted to serve this machine's registered classes: the
// account that owns the registry (only it can register a class) and root.
std::vector<uint32_t> ServerAccounts();
bool IsServerAccount(uint32_t uid);
// A folder that only `uid` can change (owned by it, writable by no other).
bool OwnedAlone(const std::string& folder, uint32_t uid);
// 16 random hex digits, for names nobody can make in advance.
std::string RandomTag();

}  // namespace platform::remote
