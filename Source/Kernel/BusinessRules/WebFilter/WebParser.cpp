/*
 * Splits an incoming response into head and body and later gives both back in order. The phase
 * only moves forward: input is taken until lastBlockIn(), and output starts once the body is
 * streaming or the input has ended.
 */
#include "Kernel/BusinessRules/WebFilter/WebParser.h"

#include "Common/Codes/ResultCodes.h"

namespace {
constexpr LONG kPartialContent = 206;
}

HRESULT WebParser::nextBlockIn(const BYTE* data, ULONG length)
{
    if (length > 0 && data == nullptr) return E_INVALIDARG;
    if (phase_ == fresh) phase_ = head;
    if (phase_ == head) {
        HRESULT hr = head_.append(data, length);
        if (FAILED(hr)) return hr;
        if (head_.stage() == ResponseHead::complete) {
            if (head_.status() == kPartialContent) return RULES_E_RANGE;
            // The block that completes the head may carry the first body bytes; they go to the
            // body store, or they would be lost.
            const std::string rest = head_.splitBody();
            hr = body_.appendFirst(reinterpret_cast<const BYTE*>(rest.data()), static_cast<ULONG>(rest.size()));
            if (FAILED(hr)) return hr;
            phase_ = headDone;
        }
        return RULES_S_HELD;
    }
    if (phase_ == headDone) phase_ = body;
    if (phase_ == body) {
        const HRESULT hr = body_.appendFirst(data, length);
        return FAILED(hr) ? hr : S_OK;
    }
    // Input after lastBlockIn() is refused, as the body is closed.
    return E_UNEXPECTED;
}

HRESULT WebParser::nextBlockOut(BYTE* buffer, ULONG* size)
{
    if (phase_ <= headDone) return RULES_E_NODATA;
    if (buffer == nullptr || size == nullptr) return E_INVALIDARG;
    // readOut() overwrites *size, so the room is kept for the body read that may follow in the
    // same call.
    const ULONG offered = *size;
    if (head_.stage() < ResponseHead::readDone) {
        const HRESULT hr = head_.readOut(buffer, size);
        if (FAILED(hr)) return hr;
        if (hr == S_OK && *size > 0) return RULES_S_DATA;
        *size = offered;  // the head is out: the body follows
    }
    if (FAILED(body_.read(buffer, size))) {
        *size = 0;
        return RULES_E_INTERNAL;
    }
    return *size > 0 ? RULES_S_DATA : RULES_S_ENDOFDATA;
}

HRESULT WebParser::lastBlockIn()
{
    body_.endOfBody();
    const HRESULT hr = body_.close();
    phase_ = ended;
    return hr;
}

HRESULT WebParser::afterCure()
{
    if (phase_ != ended || body_.written() == 0) return S_OK;
    // Refreshed first, because written() supplies the number that goes into the head.
    body_.refreshLength();
    head_.rewriteContentLength(body_.written());
    return S_OK;
}
