/*
 * Checks incoming frame headers and writes whole frames to a socket. CheckFrameHeader looks at the
 * header alone, so a bad frame can be refused before its payload is read. SendFrame gathers the
 * header and the payload parts and repeats until the socket has taken them all. Both hold the
 * payload to kMaxPayload.
 */
#include "Platform/Remote/Frame.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include "Platform/Internal/Posix.h"

namespace platform::remote {

const char* CheckFrameHeader(const FrameHeader& header)
{
    if (header.magic != kFrameMagic) return "not a frame of this transport";
    if (header.version != kFrameVersion) return "unknown frame version";
    if (header.type < static_cast<uint16_t>(FrameType::Hello) || header.type > static_cast<uint16_t>(FrameType::Refused))
        return "unknown frame type";
    if (header.length > kMaxPayload) return "frame larger than the bound";
    if (header.type == static_cast<uint16_t>(FrameType::Request) && header.length < kRequestPrefix)
        return "request without its object and method";
    if (header.type == static_cast<uint16_t>(FrameType::Reply) && header.length < sizeof(int32_t))
        return "reply without its result";
    // A refusal is exactly one HRESULT, 4 bytes, while a reply may carry results after its own.
    if (header.type == static_cast<uint16_t>(FrameType::Refused) && header.length != sizeof(int32_t))
        return "refusal without its reason";
    return nullptr;
}

// Takes no lock and may need several system calls, so callers that share a socket must keep their
// frames from interleaving.
bool SendFrame(int fd, FrameType type, uint64_t callId, const FramePart* parts, size_t count)
{
    constexpr size_t kMaxParts = 3;
    if (count > kMaxParts) return false;
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) length += parts[i].size;
    if (length > kMaxPayload) return false;
    FrameHeader header{kFrameMagic, kFrameVersion, static_cast<uint16_t>(type), static_cast<uint32_t>(length), 0,
                       callId};
    iovec vectors[kMaxParts + 1];
    size_t used = 0;
    vectors[used++] = {&header, sizeof header};
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].size > 0) vectors[used++] = {const_cast<void*>(parts[i].data), parts[i].size};
    }
    iovec* next = vectors;
    while (used > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = used;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        ssize_t sent = posix::RetryOnEintr([&] { return sendmsg(fd, &message, MSG_NOSIGNAL); });
        if (sent <= 0) return false;
        // What the socket did not take goes in the next call.
        while (used > 0 && static_cast<size_t>(sent) >= next->iov_len) {
            // With a 24-byte header and a 100-byte part, 60 bytes sent drop the header and leave
            // 36, so the part resumes at byte 36 with 64 to go.
            sent -= static_cast<ssize_t>(next->iov_len);
            ++next;
            --used;
        }
        if (used > 0) {
            next->iov_base = static_cast<uint8_t*>(next->iov_base) + sent;
            next->iov_len -= static_cast<size_t>(sent);
        }
    }
    return true;
}

}  // namespace platform::remote
