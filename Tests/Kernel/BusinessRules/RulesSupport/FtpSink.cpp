/*
 * Records the states an FTP rules object reports and lets a test wait for one; a lock guards the
 * list between the two sides.
 */
#include "FtpSink.h"

#include <chrono>

namespace rulestest {

HRESULT FtpSink::stateChanged(ULONG, ULONG newState, BSTR)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        states_.push_back(newState);
    }
    changed_.notify_all();
    return S_OK;
}

std::vector<ULONG> FtpSink::States()
{
    std::lock_guard<std::mutex> guard(lock_);
    return states_;
}

size_t FtpSink::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return states_.size();
}

// Tests only the newest state, so a match that is quickly followed by another state can be missed.
// A timeout also answers the last state, so callers must check the bits.
ULONG FtpSink::WaitFor(ULONG bits, size_t after, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                      [&] { return states_.size() > after && (states_.back() & bits) != 0; });
    return states_.empty() ? 0 : states_.back();
}

}  // namespace rulestest
