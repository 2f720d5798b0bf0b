/*
 * Moves bytes through a rules object and collects its answers, led by the sink's announcements.
 * The sink's callback sets a pending flag per side and wakes waiters; Pump takes the flags and
 * pulls the announced sides, and Push pumps after each block. Attach comes first, then Init, then
 * traffic. The sink's lock covers the sink's own state only, so the harness's strings and end
 * codes belong to the one thread that pumps.
 */
#include "FilterHarness.h"

#include <chrono>

#include "Common/Codes/ResultCodes.h"

namespace rulestest {

// A flag once set stays set until Take, even if a later state lacks its bit. One state may
// announce both sides.
HRESULT RecordingSink::stateChangedEx(ULONG, ULONG newState, BSTR)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        states_.push_back(newState);
        if (newState & vstateDataForClient) client_ = true;
        if (newState & vstateDataForServer) server_ = true;
    }
    changed_.notify_all();
    return S_OK;
}

std::vector<ULONG> RecordingSink::States()
{
    std::lock_guard<std::mutex> guard(lock_);
    return states_;
}

size_t RecordingSink::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return states_.size();
}

// Reads and clears both flags under one lock, so an announcement that comes later sets its flag
// anew and isn't lost.
void RecordingSink::Take(bool& client, bool& server)
{
    std::lock_guard<std::mutex> guard(lock_);
    client = std::exchange(client_, false);
    server = std::exchange(server_, false);
}

bool RecordingSink::WaitPending(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return client_ || server_; });
}

// The comparison is strict: pass the Count() read before an action to wait for at least one
// announcement after it.
bool RecordingSink::WaitCount(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return states_.size() > count; });
}

FilterHarness::FilterHarness() : sink_(new RecordingSink()) {}

// Shuts the rules object down even if the test already did, since Shutdown keeps the pointer.
FilterHarness::~FilterHarness()
{
    if (rules_) rules_->shutdown();
    rules_.Release();
    sink_->Release();
}

void FilterHarness::Attach(IRulvaneEx* rules) { rules_ = rules; }

HRESULT FilterHarness::Init(const std::u16string& client, const std::u16string& server)
{
    CComBSTR clientText(client), serverText(server);
    return rules_->initEx(protocolHTTP, sink_, nullptr, clientText, serverText);
}

// With the default block, 20000 bytes go in as 8192, 8192 and 3616. The first failure returns at
// once, leaving out the remaining bytes and the last block. A block size of 0 would never advance
// the loop.
HRESULT FilterHarness::Push(DirectionT direction, std::string_view bytes, bool last, size_t block)
{
    for (size_t offset = 0; offset < bytes.size(); offset += block) {
        const size_t size = std::min(block, bytes.size() - offset);
        std::string copy(bytes.substr(offset, size));
        const HRESULT hr = rules_->nextBlockInEx(direction, static_cast<ULONG>(size), static_cast<ULONG>(size),
                                                 reinterpret_cast<BYTE*>(copy.data()), VARIANT_FALSE);
        if (FAILED(hr)) return hr;
        Pump();
    }
    if (last) {
        const HRESULT hr = rules_->nextBlockInEx(direction, 0, 0, nullptr, VARIANT_TRUE);
        if (FAILED(hr)) return hr;
        Pump();
    }
    return S_OK;
}

HRESULT FilterHarness::FromClient(std::string_view bytes, bool last, size_t block)
{
    return Push(direction2Server, bytes, last, block);
}

HRESULT FilterHarness::FromServer(std::string_view bytes, bool last, size_t block)
{
    return Push(direction2Client, bytes, last, block);
}

// "No data" leaves the side open for a later announcement. Another final answer is stored as the
// side's end, after which the loop condition stops further pulls.
void FilterHarness::PullSide(DirectionT direction)
{
    std::string& out = direction == direction2Client ? toClient : toServer;
    HRESULT& end = direction == direction2Client ? clientEnd : serverEnd;
    std::vector<BYTE> buffer(capacity);
    while (!Ended(end)) {
        ULONG length = 0;
        const HRESULT hr =
            rules_->nextBlockOutEx(direction, capacity, &length, buffer.data(), nullptr);
        if (direction == direction2Client) clientAnswers.push_back(hr);
        if (hr == RULES_S_DATA) {
            out.append(reinterpret_cast<const char*>(buffer.data()), length);
            continue;
        }
        if (hr != RULES_E_NODATA) end = hr;
        return;
    }
}

void FilterHarness::Pump()
{
    // Pulling can itself bring new announcements, so the flags are taken again until both are
    // clear.
    for (;;) {
        bool client = false, server = false;
        sink_->Take(client, server);
        if (!client && !server) return;
        if (server) PullSide(direction2Server);
        if (client) PullSide(direction2Client);
    }
}

bool FilterHarness::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Pumping comes before the deadline check, so even a timeout of 0 gets one pump and one
        // test, and data that arrives during the last wait still counts.
        Pump();
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        sink_->WaitPending(static_cast<int>(left.count()));
    }
}

HRESULT FilterHarness::Shutdown()
{
    if (!rules_) return S_OK;
    return rules_->shutdown();
}

}  // namespace rulestest
