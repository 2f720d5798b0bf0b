// Starts the server of a class that no process serves yet: the service its
// AppID names (LocalService, with ServiceParameters) through the service
// control manager, else the LocalServer32 program with "-Embedding".
#pragma once

#include <atomic>
#include <memory>

#include "Platform/Base/Types.h"

namespace platform::remote {

struct LaunchedServer {
    // Set when a program that was started ends (a service is the manager's).
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// REGDB_E_CLASSNOTREG when the class names no local server.
HRESULT LaunchServer(REFCLSID clsid, LaunchedServer& launched);

}  // namespace platform::remote
