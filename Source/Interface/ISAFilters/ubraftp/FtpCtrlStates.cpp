#include "FtpCtrlStates.h"

#include "Common/Codes/ResultCodes.h"
#include "ControlFilter.h"
#include "FilterTrace.h"
#include "Protocol/Protocol/HostPort.h"
#include "Protocol/Protocol/OutsideText.h"

namespace {

constexpr const char* kScanningCancelledText = "451 VRX Ftp filter scanning cancelled\r\n";
constexpr const char* kAborOkText = "200 VRX Ftp filter ABOR OK\r\n";
constexpr const char* kTransferAbortedText = "426 VRX Ftp filter transfer aborted. Data connection closed\r\n";

bool IsTransferCommand(LONG code)
{
    // STOU and APPE store a file as STOR does: their data connection is a
    // transfer whose end the data filter reports.
    return code == cmdRetr || code == cmdList || code == cmdNlst || code == cmdStor || code == cmdStou ||
           code == cmdAppe;
}

// The head reply goes to the client as it came; it leaves the queue only
// once sent.
HRESULT ForwardReply(ControlFilter* filter)
{
    if (FAILED(filter->SendToClient(filter->HeadReply()))) return FLT_E_SEND;
    filter->PopReply();
    return S_OK;
}

HRESULT ForwardCommand(ControlFilter* filter)
{
    if (FAILED(filter->SendToServer(filter->HeadCommand()))) return FLT_E_SEND;
    filter->PopCommand();
    return S_OK;
}

// The common answers of every operation: a filter, and an entry to handle.
HRESULT CheckReply(ControlFilter* filter)
{
    if (!filter) return E_INVALIDARG;
    return filter->HasReply() ? S_OK : E_UNEXPECTED;
}

HRESULT CheckCommand(ControlFilter* filter)
{
    if (!filter) return E_INVALIDARG;
    return filter->HasCommand() ? S_OK : E_UNEXPECTED;
}

// While a transfer runs or its end is held, ABOR is the only command taken.
HRESULT CheckAbor(ControlFilter* filter)
{
    const HRESULT hr = CheckCommand(filter);
    if (FAILED(hr)) return hr;
    if (filter->HeadCommand().code == cmdAbor) return S_OK;
    FILTER_ERROR(E_UNEXPECTED, u"Unappropriate command recieved, exiting");
    return E_UNEXPECTED;
}

class Constructed : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlConstructed"; }
};

class SocketsNotSet : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlSocketsNotSet"; }
};

// A reply to the last command (or the greeting) is awaited.
class Wait4Response : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlWait4Response"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = ForwardReply(filter))) return hr;
        FTP_SET_STATE(filter, FtpCtrlWait4Command());
        return S_OK;
    }
};

class Detached : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlDetached"; }
    HRESULT reply(ControlFilter*) const override { return S_OK; }
    HRESULT command(ControlFilter*) const override { return S_OK; }
    HRESULT endOfScanning(ControlFilter*) const override { return S_OK; }
};

// No command is outstanding.
class Wait4Command : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlWait4Command"; }
    bool takesReplies() const override { return true; }
    bool takesCommands() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        // A reply that nothing asked for (a 421 before closing): the client
        // gets it, then the connection ends without a record.
        if (FAILED(hr = ForwardReply(filter))) return hr;
        return FLT_E_UNSOLICITED;
    }
    HRESULT command(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckCommand(filter);
        if (FAILED(hr)) return hr;
        const FtpCommand& command = filter->HeadCommand();
        if (command.code == cmdPort) {
            if (FAILED(filter->SetupActiveDataConnection(command.address, command.port))) {
                FILTER_ERROR(FLT_E_ACTIVE_DATA, u"Can't create scanner for Active-FTP");
                return FLT_E_ACTIVE_DATA;
            }
            FTP_SET_STATE(filter, FtpCtrlActiveScannerPrepared());
        } else if (IsTransferCommand(command.code)) {
            FTP_SET_STATE(filter, FtpCtrlDataTransferCmdIssued());
        } else if (command.code == cmdPasv) {
            FTP_SET_STATE(filter, FtpCtrlWait4PasvReply());
        } else {
            FTP_SET_STATE(filter, FtpCtrlWait4Response());
        }
        return ForwardCommand(filter);
    }
};

// PORT was announced and forwarded; its reply is awaited.
class ActiveScannerPrepared : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlActiveScannerPrepared"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (FAILED(hr = ForwardReply(filter))) return hr;
        FTP_SET_STATE(filter, FtpCtrlWait4Command());
        return S_OK;
    }
};

class Wait4PasvReply : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlWait4PasvReply"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        FtpReply& reply = filter->HeadReply();
        if (IsNegativeReply(reply.code)) {
            FTP_SET_STATE(filter, FtpCtrlWait4Command());
            return ForwardReply(filter);
        }
        if (FAILED(ParsePasvReply(reply))) {
            FILTER_ERROR(FLT_E_PASV_REPLY, nullptr);
            return FLT_E_PASV_REPLY;
        }
        // The data connection goes to the server of this control connection
        // and nowhere else: a 227 naming another host is a bounce attempt.
        if (reply.address != filter->ServerAddress()) {
            FILTER_ERROR(FLT_E_PASV_REPLY, (u"227 names another host: " + QuoteOutsideText(reply.text)).c_str());
            return FLT_E_PASV_REPLY;
        }
        if (FAILED(filter->SetupPassiveDataConnection(reply.address, reply.port))) {
            FILTER_ERROR(FLT_E_PASSIVE_DATA, nullptr);
            return FLT_E_PASSIVE_DATA;
        }
        FTP_SET_STATE(filter, FtpCtrlWait4Command());
        return ForwardReply(filter);
    }
};

// A transfer command was forwarded; its first reply is awaited.
class DataTransferCmdIssued : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlDataTransferCmdIssued"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (IsNegativeReply(filter->HeadReply().code)) {
            // Refused: whatever the announced connection reports is stale.
            FTP_SET_STATE(filter, FtpCtrlWait4Command());
            filter->AdvanceSequence();
        } else {
            FTP_SET_STATE(filter, FtpCtrlDataIsBeingTransferred());
        }
        return ForwardReply(filter);
    }
    HRESULT endOfScanning(ControlFilter* filter) const override
    {
        if (!filter) return E_INVALIDARG;
        FTP_SET_STATE(filter, FtpCtrlScanCompletePrior2DataTransferCmdReply());
        return S_OK;
    }
};

class DataIsBeingTransferred : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlDataIsBeingTransferred"; }
    bool takesReplies() const override { return true; }
    bool takesCommands() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (IsNegativeReply(filter->HeadReply().code)) {
            FTP_SET_STATE(filter, FtpCtrlWait4Command());
            return ForwardReply(filter);
        }
        // The server's end of the transfer is held until the data filter
        // tells how the transfer ended for the client.
        FTP_SET_STATE(filter, FtpCtrlWait4ScanResult());
        filter->PopReply();
        return S_OK;
    }
    HRESULT command(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckAbor(filter);
        if (FAILED(hr)) return hr;
        FTP_SET_STATE(filter, FtpCtrlAborCommandSent2Server());
        filter->AdvanceSequence();
        return ForwardCommand(filter);
    }
    HRESULT endOfScanning(ControlFilter* filter) const override
    {
        if (!filter) return E_INVALIDARG;
        FTP_SET_STATE(filter, FtpCtrlScanCompletePrior2EndOfTransferResponse());
        return S_OK;
    }
};

// The transfer ended before the server's first reply to its command.
class ScanCompletePrior2DataTransferCmdReply : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlScanCompletePrior2DataTransferCmdReply"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (IsNegativeReply(filter->HeadReply().code)) {
            FTP_SET_STATE(filter, FtpCtrlWait4Command());
        } else {
            FTP_SET_STATE(filter, FtpCtrlScanCompletePrior2EndOfTransferResponse());
        }
        return ForwardReply(filter);
    }
};

// The server's end-of-transfer reply is held; the data filter's report is
// awaited.
class Wait4ScanResult : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlWait4ScanResult"; }
    bool takesCommands() const override { return true; }
    HRESULT command(ControlFilter* filter) const override
    {
        const HRESULT hr = CheckAbor(filter);
        if (FAILED(hr)) return hr;
        // The server is done already: the filter answers the ABOR itself, and
        // the running scan's report will be dropped.
        filter->AdvanceSequence();
        if (FAILED(filter->SendTextToClient(kScanningCancelledText)) ||
            FAILED(filter->SendTextToClient(kAborOkText)))
            return FLT_E_SEND;
        FTP_SET_STATE(filter, FtpCtrlWait4Command());
        filter->PopCommand();
        return S_OK;
    }
    HRESULT endOfScanning(ControlFilter* filter) const override
    {
        if (!filter) return E_INVALIDARG;
        if (SUCCEEDED(filter->SendTextToClient(filter->EndText()))) {
            FTP_SET_STATE(filter, FtpCtrlWait4Command());
        } else {
            FILTER_ERROR(FLT_E_SEND, u"Can't send scanner respose to client");
            filter->CloseControlSockets(TRUE);
        }
        return S_OK;
    }
};

// The transfer ended before the server's end-of-transfer reply, which the
// report's text replaces.
class ScanCompletePrior2EndOfTransferResponse : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlScanCompletePrior2EndOfTransferResponse"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (!IsNegativeReply(filter->HeadReply().code) && filter->EndText()) {
            if (FAILED(filter->SendTextToClient(filter->EndText()))) return FLT_E_SEND;
            filter->ClearEndText();
            filter->PopReply();
        } else if (FAILED(hr = ForwardReply(filter))) {
            return hr;
        }
        FTP_SET_STATE(filter, FtpCtrlWait4Command());
        return S_OK;
    }
};

// ABOR went to the server during a transfer: two replies follow.
class AborCommandSent2Server : public FtpCtrlState {
public:
    LPCWSTR name() const override { return u"FtpCtrlAborCommandSent2Server"; }
    bool takesReplies() const override { return true; }
    HRESULT reply(ControlFilter* filter) const override
    {
        HRESULT hr = CheckReply(filter);
        if (FAILED(hr)) return hr;
        if (filter->HeadReply().code == 226) {
            // The client must not take the cut transfer for a whole one: the
            // reply goes out as a 426 with the filter's text.
            if (FAILED(filter->SendTextToClient(kTransferAbortedText))) return FLT_E_SEND;
            filter->PopReply();
        } else if (FAILED(hr = ForwardReply(filter))) {
            return hr;
        }
        FTP_SET_STATE(filter, FtpCtrlWait4Response());
        return S_OK;
    }
};

}  // namespace

HRESULT FtpCtrlState::reply(ControlFilter* filter) const { return filter ? E_NOTIMPL : E_INVALIDARG; }
HRESULT FtpCtrlState::command(ControlFilter* filter) const { return filter ? E_NOTIMPL : E_INVALIDARG; }
HRESULT FtpCtrlState::endOfScanning(ControlFilter* filter) const { return filter ? E_NOTIMPL : E_INVALIDARG; }

#define FTP_STATE_SINGLETON(Name)       \
    const FtpCtrlState& FtpCtrl##Name() \
    {                                   \
        static const Name state;        \
        return state;                   \
    }

FTP_STATE_SINGLETON(Constructed)
FTP_STATE_SINGLETON(SocketsNotSet)
FTP_STATE_SINGLETON(Wait4Response)
FTP_STATE_SINGLETON(Detached)
FTP_STATE_SINGLETON(Wait4Command)
FTP_STATE_SINGLETON(ActiveScannerPrepared)
FTP_STATE_SINGLETON(Wait4PasvReply)
FTP_STATE_SINGLETON(DataTransferCmdIssued)
FTP_STATE_SINGLETON(DataIsBeingTransferred)
FTP_STATE_SINGLETON(ScanCompletePrior2DataTransferCmdReply)
FTP_STATE_SINGLETON(Wait4ScanResult)
FTP_STATE_SINGLETON(ScanCompletePrior2EndOfTransferResponse)
FTP_STATE_SINGLETON(AborCommandSent2Server)
