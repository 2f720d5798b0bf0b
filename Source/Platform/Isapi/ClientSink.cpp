#include "Platform/Isapi/ClientSink.h"

#include "Platform/Base/Errors.h"

namespace webproxy {

namespace {
// The head of a response the proxy relays or a filter writes; beyond it the
// proxy no longer follows the framing and closes after the response.
constexpr size_t kFollowedHeadLimit = 1u << 20;
}  // namespace

void ClientSink::beginResponse(bool noBody)
{
    noBody_ = noBody;
    framer_ = std::make_unique<HttpFramer>(HttpFramer::Kind::response, kFollowedHeadLimit);
    if (noBody_) framer_->expectNoBody();
    sent_ = 0;
    overrun_ = false;
}

DWORD ClientSink::write(const void* data, size_t size)
{
    if (size == 0) return 0;
    if (broken_) return WSAECONNRESET;
    const DWORD error = socket_.writeAll(data, size, timeoutMs_);
    if (error != 0) {
        broken_ = true;
        return error;
    }
    sent_ += size;
    follow(static_cast<const char*>(data), size);
    return 0;
}

void ClientSink::follow(const char* data, size_t size)
{
    while (size > 0 && framer_ && !overrun_) {
        if (framer_->failed()) return;
        if (framer_->done()) {
            // An interim response (100 Continue) is followed by the real one.
            if (framer_->status() >= 100 && framer_->status() < 200 && framer_->status() != 101) {
                framer_ = std::make_unique<HttpFramer>(HttpFramer::Kind::response, kFollowedHeadLimit);
                if (noBody_) framer_->expectNoBody();
                continue;
            }
            overrun_ = true;
            return;
        }
        const size_t mine = framer_->feed(data, size);
        data += mine;
        size -= mine;
        if (mine == 0 && !framer_->done()) return;
    }
}

bool ClientSink::complete() const
{
    if (!framer_ || framer_->failed() || overrun_) return false;
    if (framer_->done()) return framer_->status() >= 200 || framer_->status() == 101;
    // A body that runs to the end of the connection is whole when the
    // connection ends after it.
    return framer_->headDone() && framer_->needEof();
}

bool ClientSink::mustClose() const
{
    if (!framer_ || framer_->failed() || overrun_ || broken_) return true;
    if (!framer_->headDone()) return true;
    return framer_->needEof() || !framer_->keepAlive();
}

}  // namespace webproxy
