// Finds the marshalling code of an interface as Windows does: the class named
// by HKCR\Interface\{iid}\ProxyStubClsid32, loaded as an in-process server and
// asked for its IProxyStubFactory. IClassFactory's code is built in.
#pragma once

#include <map>
#include <mutex>

#include "Platform/Remote/Remote.h"

namespace platform::remote {

class MarshalRegistry {
public:
    static MarshalRegistry& Instance();
    // Null when no marshal library is registered for iid (not kept: a library
    // may be registered later).
    IProxyStubFactory* factoryFor(REFIID iid);

private:
    std::mutex lock_;
    std::map<IID, IProxyStubFactory*, GuidLess> factories_;  // held for the process's life
};

// The built-in marshalling of IClassFactory.
IProxyStubFactory* ClassFactoryMarshaller();

}  // namespace platform::remote
