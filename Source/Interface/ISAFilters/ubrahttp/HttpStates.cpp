/*
 * Answers the socket and hand-off write completions of a data filter according to the state it is
 * in. Each state is one constant object that pairs a socket action with a write action. A
 * completion enters through one of the two virtual methods, a switch picks the action, and the
 * filter's own PumpBlock, RelayBlock or PullAfterFakeWrite does the work and supplies the result.
 * The objects keep nothing about a connection, so the same ones can answer for several filters,
 * and no state change is made here.
 */
#include "HttpStates.h"

#include "DataFilter.h"

namespace {

// This is a failing HRESULT, 0x800704CA, although the end is an orderly one: a caller that tests
// FAILED sees it as a failure.
constexpr HRESULT kGracefulEnd = HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT);

// What each state does with a completion.
enum class On { Refuse, Pump, PumpEndingGracefully, Relay, PullBoth, PullClientOnly, EndGracefully, Ignore };

class State final : public HttpStateHandler {
public:
    State(LPCWSTR name, int id, On socket, On fakeWrite) : name_(name), id_(id), socket_(socket), fakeWrite_(fakeWrite) {}
    LPCWSTR name() const override { return name_; }
    int id() const override { return id_; }

    HRESULT OnSocketCompletion(DataFilter& filter, BOOL success, IFWXIOBuffer* buffer, UINT_PTR userData) const override
    {
        switch (socket_) {
        case On::Pump: return filter.PumpBlock(success, buffer, userData, false);
        case On::PumpEndingGracefully: return filter.PumpBlock(success, buffer, userData, true);
        case On::Relay: return filter.RelayBlock(success, buffer, userData);
        case On::EndGracefully: return kGracefulEnd;
        case On::Ignore: return S_OK;
        // Refuse lands here, and so do the two Pull values, which have a meaning for hand-off
        // writes alone.
        default: return E_NOTIMPL;
        }
    }

    HRESULT OnFakeWriteCompletion(DataFilter& filter, BOOL success, UINT_PTR userData) const override
    {
        switch (fakeWrite_) {
        case On::PullBoth: return filter.PullAfterFakeWrite(success, userData, false);
        case On::PullClientOnly: return filter.PullAfterFakeWrite(success, userData, true);
        case On::EndGracefully: return kGracefulEnd;
        case On::Ignore: return S_OK;
        default: return E_NOTIMPL;
        }
    }

private:
    LPCWSTR name_;
    int id_;
    On socket_;
    On fakeWrite_;
};

}  // namespace

const HttpStateHandler& HttpStateConstructed()
{
    static const State state(u"HttpStateConstructed", 1, On::Refuse, On::Refuse);
    return state;
}

const HttpStateHandler& HttpStateInitialized()
{
    static const State state(u"HttpStateInitialized", 2, On::Refuse, On::Refuse);
    return state;
}

const HttpStateHandler& HttpStatePumping()
{
    static const State state(u"HttpStatePumping", 3, On::Pump, On::PullBoth);
    return state;
}

const HttpStateHandler& HttpStateHandicappedPumping()
{
    static const State state(u"HttpStateHandicappedPumping", 4, On::Relay, On::Refuse);
    return state;
}

const HttpStateHandler& HttpStateClientSocketClosed()
{
    // Socket blocks are still pumped, with the flag that marks a graceful ending, while a finished
    // hand-off write pulls for the client side alone.
    static const State state(u"HttpStateClientSocketClosed", 5, On::PumpEndingGracefully, On::PullClientOnly);
    return state;
}

const HttpStateHandler& HttpStateServerSocketClosed()
{
    static const State state(u"HttpStateServerSocketClosed", 6, On::EndGracefully, On::EndGracefully);
    return state;
}

const HttpStateHandler& HttpStateSocketsClosed()
{
    // Unlike the state before it, a late hand-off write is answered with S_OK here; a socket
    // completion still reports the graceful end.
    static const State state(u"HttpStateSocketsClosed", 7, On::EndGracefully, On::Ignore);
    return state;
}

const HttpStateHandler& HttpStateBeingDetached()
{
    static const State state(u"HttpStateBeingDetached", 8, On::Ignore, On::Ignore);
    return state;
}

const HttpStateHandler& HttpStateDetached()
{
    static const State state(u"HttpStateDetached", 9, On::Ignore, On::Ignore);
    return state;
}
