// What one peer may hold of this process: settings under
// HKLM\SOFTWARE\Platform\Remote (REG_DWORD), read once per process, each
// clamped to a sound range:
//   MaxConnectionsPerAccount  accepted connections of one account (256; 1-65536)
//   MaxCallsPerConnection     calls of one connection in flight (32; 1-4096)
//   MaxConnectionMemory       bytes of requests a connection may have queued
//                             or running, in MiB (32; 1-4096); one frame of
//                             the largest size is always let through
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::remote {

struct RemoteLimits {
    uint32_t connectionsPerAccount = 256;
    uint32_t callsPerConnection = 32;
    size_t connectionMemory = size_t(32) << 20;
};

const RemoteLimits& Limits();

}  // namespace platform::remote
