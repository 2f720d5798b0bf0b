// The trickle arithmetic of a body that is still arriving after the trickle
// delay: what may go out is R - p * (R div 100) - S for R bytes received, S
// sent and p percent held back, so the held-back share grows by p bytes for
// every whole 100 received. 64-bit throughout.
#pragma once

#include "Platform/Base/Types.h"

namespace rules {

// 0 when nothing may go out.
ULONGLONG TrickleAllowance(ULONGLONG received, ULONGLONG sent, ULONGLONG percent);

}  // namespace rules
