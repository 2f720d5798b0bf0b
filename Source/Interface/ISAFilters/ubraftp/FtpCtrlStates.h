// The thirteen states of the FTP control filter. Each decides, for the head
// of its filter's reply or command queue, what is forwarded, held back or
// answered by the filter itself, and how the end of a scanned transfer is
// told to the client. The states hold no data: every connection's data live
// in its ControlFilter, and the operations run under its lock.
#pragma once

#include "Platform/Windows.h"

class ControlFilter;

class FtpCtrlState {
public:
    virtual ~FtpCtrlState() = default;
    virtual LPCWSTR name() const = 0;
    // The head of the reply queue; removed when handled. E_NOTIMPL where the
    // state expects no reply.
    virtual HRESULT reply(ControlFilter* filter) const;
    // The head of the command queue; removed when handled.
    virtual HRESULT command(ControlFilter* filter) const;
    // The data filter reported the end of the current transfer.
    virtual HRESULT endOfScanning(ControlFilter* filter) const;
    // Whether the state has a reply or command operation. An entry that its
    // state does not take waits in its queue until a state that takes it
    // (a command sent before the last reply came, a reply behind the one that
    // ends a transfer).
    virtual bool takesReplies() const { return false; }
    virtual bool takesCommands() const { return false; }
};

// The singletons, made on first use.
const FtpCtrlState& FtpCtrlConstructed();
const FtpCtrlState& FtpCtrlSocketsNotSet();
const FtpCtrlState& FtpCtrlWait4Response();
const FtpCtrlState& FtpCtrlDetached();
const FtpCtrlState& FtpCtrlWait4Command();
const FtpCtrlState& FtpCtrlActiveScannerPrepared();
const FtpCtrlState& FtpCtrlWait4PasvReply();
const FtpCtrlState& FtpCtrlDataTransferCmdIssued();
const FtpCtrlState& FtpCtrlDataIsBeingTransferred();
const FtpCtrlState& FtpCtrlScanCompletePrior2DataTransferCmdReply();
const FtpCtrlState& FtpCtrlWait4ScanResult();
const FtpCtrlState& FtpCtrlScanCompletePrior2EndOfTransferResponse();
const FtpCtrlState& FtpCtrlAborCommandSent2Server();
