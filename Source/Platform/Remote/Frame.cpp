#include "Platform/Remote/Frame.h"

#include <sys/socket.h>

#include "Platform/Internal/Unix.h"

namespace platform::remote {

const char* CheckFrameHeader(const FrameHeader& header)
{
    if (header.magic != kFrameMagic) return "not a frame of this transport";
    if (header.version != kFrameVersion) return "unknown frame version";
    if (header.type < static_cast<uint16_t>(FrameType::Hello) || header.type > static_cast<uint16_t>(FrameType::Reply))
        return "unknown frame type";
    if (header.length > kMaxPayload) return "frame larger than the bound";
    if (header.type == static_cast<uint16_t>(FrameType::Request) && header.length < kRequestPrefix)
        return "request without its object and method";
    if (header.type == static_cast<uint16_t>(FrameType::Reply) && header.length < sizeof(int32_t))
        return "reply without its result";
    return nullptr;
}

bool ReadFully(int fd, void* buffer, size_t size)
{
    auto* at = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = recv(fd, at, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, size_t size)
{
    const auto* at = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t put = send(fd, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace platform::remote
