// The frames on a connection: a fixed header and a bounded payload. A header
// that is not ours, of an unknown type or announcing more than the bound is
// malformed: the connection is closed before anything reads the payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Remote/Remote.h"

namespace platform::remote {

// Refused: the accepting side's only frame when it will not serve the
// connection (the HRESULT why), sent before it closes without reading.
enum class FrameType : uint16_t { Hello = 1, Request = 2, Reply = 3, Refused = 4 };

struct FrameHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t type;
    uint32_t length;  // payload bytes
    uint32_t reserved;
    uint64_t callId;
};
static_assert(sizeof(FrameHeader) == 24);

inline constexpr uint32_t kFrameMagic = 0x43524255u;  // "UBRC"
inline constexpr uint16_t kFrameVersion = 1;
// A request carries the object, the interface and the method before its
// arguments; the bound applies to the whole payload.
inline constexpr uint32_t kRequestPrefix = 8 + 16 + 4;
inline constexpr uint32_t kMaxPayload = kMaxFramePayload + 64;

// Why a header is refused, or null when it is acceptable.
const char* CheckFrameHeader(const FrameHeader& header);

// A part of a frame's payload, sent where it lies.
struct FramePart {
    const void* data;
    size_t size;
};
// Sends a frame, its header and up to three parts of its payload, in one
// system call when the socket takes it all, so that the receiver wakes once
// rather than once for the header and again for the payload. False when the
// peer is gone or the socket failed.
bool SendFrame(int fd, FrameType type, uint64_t callId, const FramePart* parts, size_t count);

}  // namespace platform::remote
