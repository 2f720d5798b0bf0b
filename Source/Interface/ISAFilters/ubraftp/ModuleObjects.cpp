/*
 * Keeps the counter in a function-local static, built on first use.
 */
#include "ModuleObjects.h"

namespace filters {

std::atomic<LONG>& ModuleObjects()
{
    static std::atomic<LONG> count{0};
    return count;
}

}  // namespace filters
