/*
 * Limits how much of a body may go out while it is still arriving.
 */
#include "Kernel/BusinessRules/HoldBack.h"

namespace rules {

ULONGLONG TrickleAllowance(ULONGLONG received, ULONGLONG sent, ULONGLONG percent)
{
    const ULONGLONG heldBack = percent * (received / 100);
    // Both tests keep the unsigned result from wrapping: 250 received, 240 sent and 10 percent
    // hold back 20, so 0.
    if (received < sent || received - sent <= heldBack) return 0;
    return received - heldBack - sent;
}

}  // namespace rules
