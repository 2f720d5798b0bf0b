#include "Platform/Remote/Frame.h"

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
    if (header.type == static_cast<uint16_t>(FrameType::Refused) && header.length != sizeof(int32_t))
        return "refusal without its reason";
    return nullptr;
}

}  // namespace platform::remote
