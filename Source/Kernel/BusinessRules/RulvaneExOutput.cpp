// RulvaneEx: what the filter pulls for each side. Only the head of the
// response queue gives output, so responses reach the client in order.
#include <cstring>

#include "Common/Codes/ResultCodes.h"
#include "Kernel/BusinessRules/HoldBack.h"
#include "Kernel/BusinessRules/RulesTrace.h"
#include "Kernel/BusinessRules/RulvaneEx.h"

namespace {

// Win32 error 1226 as an HRESULT: this side of the connection is finished.
constexpr HRESULT kGracefulEnd = static_cast<HRESULT>(0x800704CAu);

ULONGLONG Elapsed(ULONGLONG a, ULONGLONG b) { return a > b ? a - b : b - a; }

// A parser answer that means "nothing to give now", not a failure.
bool NothingNow(LONG answer) { return answer == outNoMessage || answer == outNoData; }

}  // namespace

HRESULT RulvaneEx::OutToClient(BYTE* buffer, ULONG capacity, ULONG* length)
{
    *length = 0;
    if (m_queue.empty()) {
        if (ClientSideFinished()) {
            m_state = objDone;
            return kGracefulEnd;
        }
        return (m_flags & vstatePageSent) ? kGracefulEnd : RULES_E_NODATA;
    }
    QueueItem& head = m_queue.front();
    const ULONGLONG now = Now();
    switch (head.itemState) {
    case itemRelease:
    case itemCured: return GiveBody(head, buffer, capacity, length);
    case itemInfected:
    case itemFailed:
        if (head.bodyStarted) {
            // Part of this body reached the client: it must not take that
            // part for the whole, so the connection is reset.
            m_flags |= vstateAbort;
            return RULES_E_CUT;
        }
        return ReplaceBody(head);
    case itemHeld:
    case itemScanning:
        if (Elapsed(now, head.heldSince) < m_config.getTrickleDelay())
            return KeepAlivePiece(head, buffer, capacity, length, now);
        if (head.itemState == itemScanning) return RULES_E_NODATA;
        return Trickle(head, buffer, capacity, length);
    }
    return RULES_E_INTERNAL;
}

void RulvaneEx::PopHead()
{
    m_queue.pop_front();
    if (!m_queue.empty() && FAILED(RefreshItem(m_queue.front()))) RULES_ERROR(RULES_E_INTERNAL, u"_RefreshHeadInfo FAILED");
}

HRESULT RulvaneEx::GiveBody(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length)
{
    item.bodyStarted = true;
    ULONG given = capacity;
    const LONG answer = m_Parser2Client->nextBlockOut(buffer, &given);
    if (answer == kHttpOutCut) {
        // The parser ended the direction after a message the client can tell
        // is short (its framing, or the close itself).
        return kGracefulEnd;
    }
    if (answer < 0 && !NothingNow(answer)) {
        RULES_ERROR(answer, u"nextBlockOut FAILED");
        return E_UNEXPECTED;
    }
    if (NothingNow(answer)) given = 0;
    item.lastSend = Now();
    item.served = given > 0 ? 1 : 0;
    *length = given;
    if (answer == outMessageDone) {
        PopHead();
        // The next response may have output already: say so, since this
        // pull may have given nothing.
        if (given == 0 && !m_queue.empty()) Notify(vstateDataForClient);
    }
    return given > 0 ? RULES_S_DATA : RULES_E_NODATA;
}

HRESULT RulvaneEx::ReplaceBody(QueueItem& item)
{
    std::string page;
    CComBSTR pageTemplate;
    if (item.itemState == itemInfected) {
        pageTemplate.Attach(m_config.getInfectedPage());
        CHttpSettings::MakeInfectedPage(page, pageTemplate, item.url.c_str(), item.virusName.c_str());
    } else {
        pageTemplate.Attach(m_config.getErrorPage());
        CHttpSettings::MakeErrorPage(page, pageTemplate, E_FAIL, "E_FAIL");
    }
    if (FAILED(m_Parser2Client->replaceFile(item.fileIndex, page))) {
        // The body cannot be withdrawn cleanly: it must not go out either.
        m_flags |= vstateAbort;
        return RULES_E_CUT;
    }
    item.itemState = itemRelease;
    m_flags |= vstatePageSent;
    Notify(vstateDataForClient);
    return RULES_E_NODATA;
}

HRESULT RulvaneEx::KeepAlivePiece(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length, ULONGLONG now)
{
    if (Elapsed(now, item.lastSend) < m_config.getKeepAliveInterval()) {
        item.served = 0;
        return RULES_E_NODATA;
    }
    std::string statusLine;
    std::string headerLine;
    if (FAILED(m_Parser2Client->getKeepAliveHead(item.fileIndex, &statusLine, &headerLine))) {
        item.served = 0;
        return RULES_E_NODATA;
    }
    const std::string& piece = item.keepAliveStarted ? headerLine : statusLine;
    if (piece.size() > capacity) {
        m_flags |= vstateInternalError;
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    item.keepAliveStarted = true;
    std::memcpy(buffer, piece.data(), piece.size());
    *length = static_cast<ULONG>(piece.size());
    item.lastSend = now;
    item.served = 1;
    return RULES_S_DATA;
}

HRESULT RulvaneEx::Trickle(QueueItem& item, BYTE* buffer, ULONG capacity, ULONG* length)
{
    HttpFileInfoT info;
    const HRESULT hr = m_Parser2Client->getFileInfo(item.fileIndex, &info);
    if (FAILED(hr)) {
        // Nothing is known of what arrived: nothing more goes out.
        RULES_ERROR(hr, u"getFileInfo FAILED");
        return RULES_E_NODATA;
    }
    const ULONGLONG received = info.receivedLength;
    const ULONGLONG sent = info.sentLength;
    if (received < sent) {
        RULES_ERROR(RULES_E_INTERNAL, u"");
        return RULES_E_INTERNAL;
    }
    const ULONGLONG allowed = rules::TrickleAllowance(received, sent, m_config.getHoldBackPercent());
    if (allowed == 0) return RULES_E_NODATA;
    item.bodyStarted = true;
    ULONG given = static_cast<ULONG>(allowed < capacity ? allowed : capacity);
    const LONG answer = m_Parser2Client->nextBlockOut(buffer, &given);
    if (answer < 0 && !NothingNow(answer)) {
        RULES_ERROR(answer, u"nextBlockOut FAILED");
        return E_UNEXPECTED;
    }
    if (NothingNow(answer)) given = 0;
    if (FAILED(RefreshItem(item))) RULES_ERROR(RULES_E_INTERNAL, u"_RefreshHeadInfo FAILED");
    *length = given;
    return given > 0 ? RULES_S_DATA : RULES_E_NODATA;
}

HRESULT RulvaneEx::OutToServer(BYTE* buffer, ULONG capacity, ULONG* length)
{
    *length = 0;
    // What the client sent before it ended its side still goes out first.
    ULONG given = capacity;
    const LONG answer = m_Parser2Server->nextBlockOut(buffer, &given);
    if (answer == kHttpOutCut) return kGracefulEnd;
    if (answer < 0 && !NothingNow(answer)) {
        RULES_ERROR(answer, u"nextBlockOut FAILED");
        return RULES_E_INTERNAL;
    }
    if (NothingNow(answer) || given == 0) {
        if ((m_flags & vstateClientDone) && answer == outNoMessage) return kGracefulEnd;
        // The next accepted client block announces itself again.
        m_flags &= ~static_cast<ULONG>(vstateDataForServer);
        return RULES_E_NODATA;
    }
    *length = given;
    return RULES_S_DATA;
}
