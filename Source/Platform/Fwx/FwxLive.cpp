/*
 * Holds the one set of counts, built on first use.
 */
#include "Platform/Fwx/FwxLive.h"

namespace fwx {

LiveCounts& Live()
{
    static LiveCounts counts;
    return counts;
}

}  // namespace fwx
