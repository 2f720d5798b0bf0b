// RulvaneEx: the HTTP rules object of one connection. The filter pushes the
// client's and the server's bytes in, and pulls what may go to each side.
// Requests pass through the request parser; each response body is stored,
// held, looked up in the scan history, tested against trusted servers and
// skipped types, and scanned; while it is held the client gets keep-alive
// pieces of the response head, after the trickle delay the body except a
// held-back share; the verdict releases it, replaces it by a page, or cuts
// the connection. Output is announced through the filter's sink, never
// returned by the block calls.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/Rules.h"
#include "Kernel/BusinessRules/HttpParser/HttpParserFacade.h"
#include "Kernel/BusinessRules/RulesClock.h"
#include "Kernel/BusinessRules/RulvaneExBase.h"
#include "Kernel/BusinessRules/TimerThread.h"

enum RulvaneObjectStateT { objIdle = 0, objWorking = 1, objDone = 2, objStopping = 3 };

enum ItemStateT { itemHeld, itemScanning, itemRelease, itemCured, itemInfected, itemFailed };

// One response body of the connection, from its head to its last byte out.
struct QueueItem {
    GUID objectID{};         // its object-store object; null while the parser has none
    ULONG fileIndex = 0;     // its index in the response parser
    ItemStateT itemState = itemHeld;
    bool complete = false;
    bool bodyStarted = false;       // part of the body went to the client
    bool keepAliveStarted = false;  // the status line went out as a keep-alive piece
    BYTE served = 0;                // 1 when the last pull of this item gave data
    std::string url;                // as the client asked for it
    std::string virusName;
    GUID taskID{};                  // the scan started for it, if any
    ULONGLONG lastSend = 0;         // seconds
    ULONGLONG heldSince = 0;
};

class RulvaneEx : public RulvaneExBase,
                  public CComCoClass<RulvaneEx, &CLSID_RulvaneEx>,
                  public IRulvaneEx,
                  public IScannerMgrEvents {
public:
    DECLARE_REGISTRY_RESOURCEID(102)
    DECLARE_NOT_AGGREGATABLE(RulvaneEx)
    BEGIN_COM_MAP(RulvaneEx)
    COM_INTERFACE_ENTRY(IRulvaneEx)
    COM_INTERFACE_ENTRY(IScannerMgrEvents)
    END_COM_MAP()

    RulvaneEx() = default;
    // An object that was never shut down still ends its timer and servers.
    void FinalRelease();

    // IRulvaneEx
    HRESULT initEx(ProtocolT protocolHint, IRulvaneEventsEx* pRulvaneEventsEx, IRulvaneEx* pRulvaneEx,
                   BSTR bsClient, BSTR bsServer) override;
    HRESULT shutdown() override;
    HRESULT nextBlockInEx(DirectionT direction, ULONG size, ULONG length, BYTE* buffer,
                          VARIANT_BOOL bLastBlock) override;
    HRESULT nextBlockOutEx(DirectionT direction, ULONG size, ULONG* pLength, BYTE* buffer,
                           VARIANT_BOOL* pbLastBlock) override;
    HRESULT getState(ULONG* pStateEx, BSTR* pTextDesc) override;

    // IScannerMgrEvents
    HRESULT scanningCompleted(GUID scannerTaskID, GUID objectID, ScanningResultT scanningResult,
                              BSTR virusName) override;

    // The timer thread's tick, once a second.
    void OnTimer();

    // For tests: the flags word, the queue's length and the files it holds.
    ULONG Flags();
    size_t QueueLength();
    std::vector<ULONG> QueuedFiles();

private:
    HRESULT OnClientBlock(const BYTE* buffer, ULONG size, bool last);
    HRESULT OnServerBlock(const BYTE* buffer, ULONG size, bool last);
    HRESULT OnRefusedRequest();
    // After the response parser took bytes: refresh what is held, queue the
    // new bodies and dispatch every complete one.
    HRESULT QueueAndDispatch();
    HRESULT RefreshItem(QueueItem& item);
    HRESULT QueueNewFiles();
    void MarkRefusal();
    HRESULT Dispatch(QueueItem& item, bool& stop);
    bool HistorySaysInfected(QueueItem& item);
    bool TypeIsSkipped(const QueueItem& item);
    void Record(const QueueItem& item, HistoryStatusT status, BSTR virusName);

    HRESULT OutToClient(BYTE* buffer, ULONG capacity, ULONG* length);
    HRESULT OutToServer(BYTE* buffer, ULONG capacity, ULONG* length);
    HRESULT GiveBody(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length);
    HRESULT ReplaceBody(QueueItem& item);
    HRESULT KeepAlivePiece(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length, ULONGLONG now);
    HRESULT Trickle(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length);
    // The response direction will give nothing more: the server ended, or the
    // response parser stopped after an error response.
    bool ResponsesEnded();
    bool ClientSideFinished();
    void PopHead();

    // Releases everything; the timer comes back to be stopped after the lock
    // is left (its tick needs the lock).
    std::unique_ptr<TimerThread> ReleaseAll();
    bool Working() const { return m_state > objIdle && m_Parser2Server && m_Parser2Client; }
    ULONGLONG Now() const { return m_clock->NowSeconds(); }

    std::unique_ptr<TimerThread> m_timer;
    std::unique_ptr<HttpParserFacade> m_Parser2Server;
    std::unique_ptr<HttpParserFacade> m_Parser2Client;
    std::deque<QueueItem> m_queue;
    ULONG m_filecount2Client = 0;
    ULONG m_flags = 0;
    RulvaneObjectStateT m_state = objIdle;
    rules::CRulesClock* m_clock = &rules::Clock();
    // A refused request after earlier ones: its answer joins the response
    // queue only once they are answered.
    bool m_refusalPending = false;
    const HttpReasonT* m_refusalRow = nullptr;
    // The response parser was given an error response of ours.
    bool m_errorResponseAdded = false;
};
