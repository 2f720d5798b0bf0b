// The end of a thread abandons every mutex that it still owns.
#pragma once

#include "Platform/Base/Types.h"

namespace platform {

void AbandonMutexesOwnedBy(DWORD threadId);

}  // namespace platform
