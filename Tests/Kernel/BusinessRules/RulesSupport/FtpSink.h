// The FTP filter's side of an FTP rules object: its sink, recording every
// state it was told and waiting for a new one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "Interfaces/Rules.h"
#include "ScriptedServers.h"

namespace rulestest {

class FtpSink final : public fakes::FakeObject<IRulvaneEvents> {
public:
    HRESULT stateChanged(ULONG oldState, ULONG newState, BSTR newTextDesc) override;

    std::vector<ULONG> States();
    size_t Count();
    // Waits for a state with one of `bits` told after the first `after`
    // calls; answers the last state.
    ULONG WaitFor(ULONG bits, size_t after, int timeoutMs);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<ULONG> states_;
};

}  // namespace rulestest
