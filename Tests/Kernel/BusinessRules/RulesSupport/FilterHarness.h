// Plays the HTTP filter toward a rules object: pushes the bytes of a
// connection in, block by block, and pulls output for a side only when the
// rules object's sink announced it, as the filter's fake writes do: a pull
// answered with data is followed by another (its send completed), a pull
// answered "no data now" pauses that side until the next announcement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces/Rules.h"
#include "Fakes/FakeObject.h"
#include "Platform/Com/Com.h"

namespace rulestest {

// Win32 error 1226 as an HRESULT: a side is finished.
constexpr HRESULT kGracefulEnd = static_cast<HRESULT>(0x800704CAu);

// The rules object's sink: records every announcement.
class RecordingSink final : public fakes::FakeObject<IRulvaneEventsEx> {
public:
    HRESULT stateChangedEx(ULONG oldStateEx, ULONG newState, BSTR newTextDesc) override;

    std::vector<ULONG> States();
    size_t Count();
    // Takes the announcements not yet taken: the bits for the client side
    // and the server side.
    void Take(bool& client, bool& server);
    // Waits until an announcement arrived that was not taken yet.
    bool WaitPending(int timeoutMs);
    // Waits until the count of announcements exceeds `count`.
    bool WaitCount(size_t count, int timeoutMs);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ULONG> states_;
    bool client_ = false;
    bool server_ = false;
};

class FilterHarness {
public:
    FilterHarness();
    ~FilterHarness();
    FilterHarness(const FilterHarness&) = delete;
    FilterHarness& operator=(const FilterHarness&) = delete;

    RecordingSink* Sink() const { return sink_; }
    IRulvaneEventsEx* Events() const { return sink_; }

    // The rules object to drive (one reference kept).
    void Attach(IRulvaneEx* rules);
    HRESULT Init(const std::u16string& client, const std::u16string& server);

    // Pushes bytes in blocks of `block` bytes, pumping what was announced
    // after each; `last` sends an empty last block after them.
    HRESULT FromClient(std::string_view bytes, bool last = false, size_t block = 8192);
    HRESULT FromServer(std::string_view bytes, bool last = false, size_t block = 8192);
    // Pulls every side that was announced, until each pauses or ends.
    void Pump();
    // Waits for announcements and pumps them until `done` holds or the time
    // is up.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
    HRESULT Shutdown();

    // What each side received, and how it ended (S_OK while open).
    std::string toClient;
    std::string toServer;
    HRESULT clientEnd = S_OK;
    HRESULT serverEnd = S_OK;
    // The answers of the last pulls, for tests of single steps.
    std::vector<HRESULT> clientAnswers;
    ULONG capacity = 8192;

private:
    HRESULT Push(DirectionT direction, std::string_view bytes, bool last, size_t block);
    void PullSide(DirectionT direction);

    RecordingSink* sink_;
    CComPtr<IRulvaneEx> rules_;
};

// Whether the output of one side ended with `end`.
inline bool Ended(HRESULT end) { return end != S_OK; }

}  // namespace rulestest
