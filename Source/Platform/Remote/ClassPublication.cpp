#include "Platform/Remote/ClassPublication.h"

#include <fstream>

#include "Platform/Base/Guid.h"
#include "Platform/Base/Strings.h"
#include "Platform/Remote/Endpoint.h"
#include "Platform/Internal/Posix.h"

namespace platform::remote {
namespace {

std::string ClassFile(REFCLSID clsid)
{
    const std::string folder = ComRuntimeFolder() + "/classes";
    mkdir(folder.c_str(), 01777);
    chmod(folder.c_str(), 01777);
    return folder + "/" + Narrow(GuidToString(clsid));
}

}  // namespace

void PublishClass(REFCLSID clsid, bool available)
{
    const std::string file = ClassFile(clsid);
    const std::string endpoint = Endpoint::Instance().path();
    if (endpoint.empty()) return;
    if (!available) {
        // Only our own publication goes: another server may have taken over.
        if (PublishedEndpoint(clsid) == endpoint) unlink(file.c_str());
        return;
    }
    // Whole or not at all; a publication is made again by the server's next start.
    posix::ReplaceFileAtomically(file, endpoint, 0644, posix::Durability::Volatile);
}

std::string PublishedEndpoint(REFCLSID clsid)
{
    std::ifstream in(ClassFile(clsid));
    std::string endpoint;
    std::getline(in, endpoint);
    return endpoint.size() < 256 ? endpoint : std::string();
}

}  // namespace platform::remote
