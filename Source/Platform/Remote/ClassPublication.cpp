#include "Platform/Remote/ClassPublication.h"

#include <cstdio>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Internal/Posix.h"
#include "Platform/Remote/Endpoint.h"
#include "Platform/Remote/EndpointNames.h"
#include "Platform/Remote/PeerSecurity.h"

namespace platform::remote {
namespace {

constexpr size_t kMaxPublication = 512;

std::string ClassesFolder(uint32_t uid, bool create)
{
    const std::string account = AccountFolder(uid, create);
    if (account.empty()) return {};
    const std::string folder = account + "/classes";
    if (create) ::mkdir(folder.c_str(), 0755);
    return OwnedAlone(folder, uid) ? folder : std::string();
}

std::string ClassFileName(REFCLSID clsid) { return Narrow(GuidToString(clsid)); }

// The endpoint in `folder`'s file of the class, when the file is a plain
// file of `uid` that no one else may change.
std::string ReadPublication(const std::string& folder, REFCLSID clsid, uint32_t uid)
{
    const std::string file = folder + "/" + ClassFileName(clsid);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    std::string endpoint;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == uid &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size > 0 &&
        static_cast<size_t>(info.st_size) <= kMaxPublication) {
        endpoint.resize(static_cast<size_t>(info.st_size));
        if (::read(fd, endpoint.data(), endpoint.size()) != static_cast<ssize_t>(endpoint.size())) endpoint.clear();
    }
    ::close(fd);
    return endpoint;
}

// The file takes the class's name whole (written under a name no one can
// make in advance, then moved), so a reader sees the old endpoint or the new
// one; a publication is made again by the server's next start, so it is not
// flushed.
void WritePublication(const std::string& folder, REFCLSID clsid, const std::string& endpoint)
{
    posix::ReplaceFileAtomically(folder + "/" + ClassFileName(clsid), endpoint, 0644, posix::Durability::Volatile);
}

}  // namespace

void PublishClass(REFCLSID clsid, bool available)
{
    const uint32_t self = ::geteuid();
    if (!available) {
        const std::string folder = ClassesFolder(self, false);
        // Only our own publication goes: another server may have taken over.
        if (!folder.empty() && ReadPublication(folder, clsid, self) == Endpoint::Instance().path())
            ::unlink((folder + "/" + ClassFileName(clsid)).c_str());
        return;
    }
    if (!IsServerAccount(self)) {
        // Clients would refuse it anyway; say why the class stays unreachable.
        ReportRefusedPublication(clsid, self);
        return;
    }
    const std::string endpoint = Endpoint::Instance().path();
    const std::string folder = ClassesFolder(self, true);
    if (endpoint.empty() || folder.empty()) return;
    WritePublication(folder, clsid, endpoint);
}

bool FindPublication(REFCLSID clsid, Publication& found)
{
    for (const uint32_t account : ServerAccounts()) {
        const std::string folder = ClassesFolder(account, false);
        if (folder.empty()) continue;
        const std::string endpoint = ReadPublication(folder, clsid, account);
        uint32_t uid = 0, pid = 0;
        bool listenable = false;
        // The endpoint must be one of that account's own.
        if (endpoint.empty() || !ParseEndpointName(endpoint, uid, pid, listenable) || !listenable || uid != account)
            continue;
        found.endpoint = endpoint;
        found.account = account;
        return true;
    }
    return false;
}

}  // namespace platform::remote
