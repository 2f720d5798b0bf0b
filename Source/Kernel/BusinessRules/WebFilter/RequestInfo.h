// What the web filter reads of a request from the proxy's server variables:
// five NUL-terminated narrow strings of 1024 bytes each.
#pragma once

#include "Platform/Base/Types.h"

struct RequestInfo {
    static constexpr size_t kFieldBytes = 1024;
    CHAR logonUser[kFieldBytes];   // LOGON_USER
    CHAR remoteAddr[kFieldBytes];  // REMOTE_ADDR, leading blanks removed
    CHAR remoteHost[kFieldBytes];  // REMOTE_HOST
    CHAR host[kFieldBytes];        // the host part of the URL
    CHAR url[kFieldBytes];         // URL
};
static_assert(sizeof(RequestInfo) == 5120);
