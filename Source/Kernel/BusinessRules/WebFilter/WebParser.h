// The response of one request as the web filter holds it: the head in
// memory (ResponseHead), the body in the object store (BodyStore), partial
// content refused, and the held bytes read out again, head first.
#pragma once

#include "Kernel/BusinessRules/WebFilter/BodyStore.h"
#include "Kernel/BusinessRules/WebFilter/ResponseHead.h"

class WebParser {
public:
    // Phases: 0 new, 1 reading the head, 2 head done, 3 body streaming, 5 ended.
    enum Phase { fresh = 0, head = 1, headDone = 2, body = 3, ended = 5 };

    HRESULT attachStore(IObjectStore* store) { return body_.attachStore(store); }
    // RULES_S_HELD while the head is incomplete or has just completed, S_OK
    // for a body block, RULES_E_RANGE for partial content, or the failure.
    HRESULT nextBlockIn(const BYTE* data, ULONG length);
    // RULES_S_DATA with bytes, RULES_S_ENDOFDATA once all held bytes are out,
    // RULES_E_NODATA before the head is complete, RULES_E_INTERNAL when the
    // body cannot be read.
    HRESULT nextBlockOut(BYTE* buffer, ULONG* size);
    // The response is complete: the body's object is let go (for the scan).
    HRESULT lastBlockIn();
    // After a cure: the object's new length in the Content-Length line.
    HRESULT afterCure();
    void reset() { body_.reset(); }

    Phase phase() const { return phase_; }
    bool begun() const { return phase_ > fresh; }
    bool headComplete() const { return head_.stage() >= ResponseHead::complete; }
    // The body's type once known (six bytes, or the end of a shorter body), else 0.
    ObjectTypeT type() const { return body_.type(); }
    bool typeKnown() const { return head_.stage() >= ResponseHead::split && body_.typeKnown(); }
    const GUID& objectId() const { return body_.objectId(); }
    ULONGLONG written() const { return body_.written(); }
    // The read-out limit of a trickled response counts these.
    ULONGLONG headKnown() const { return headComplete() ? head_.headerLength() : head_.buffered(); }
    ULONGLONG headRead() const { return head_.readPosition(); }
    ULONGLONG bodyRead() const { return body_.readPosition(); }
    LONG status() const { return head_.status(); }

private:
    ResponseHead head_;
    BodyStore body_;
    Phase phase_ = fresh;
};
