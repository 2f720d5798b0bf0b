// The engine's option bits as the library's scan options.
#pragma once

#include <clamav.h>

#include "Platform/Base/Types.h"

namespace scanengine {

struct cl_scan_options ToClamOptions(ULONG engineFlags);

}  // namespace scanengine
