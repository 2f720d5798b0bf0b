/*
 * Counts what the process holds of the platform and compares two such counts. Now takes a
 * snapshot, DifferenceFrom puts the gap between two into words, and ExpectLiveObjectsBack takes
 * fresh snapshots until one equals the start or the patience runs out.
 */
#include "LiveObjects.h"

#include <gtest/gtest.h>

#include "Platform/Remote/Remote.h"
#include "Platform/Windows.h"
#include "WaitUntil.h"

namespace testsupport {

LiveObjects LiveObjects::Now()
{
    LiveObjects now;
    now.handles = static_cast<long>(platform::LiveHandleCount());
    now.comObjects = platform::LiveComObjectCount();
    now.bstrs = platform::LiveBstrCount();
    now.taskMemory = platform::LiveTaskMemBlocks();
    now.exported = static_cast<long>(platform::remote::ExportedObjectCount());
    return now;
}

std::string LiveObjects::DifferenceFrom(const LiveObjects& start) const
{
    std::string text;
    // Appends one signed entry per changed count: 7 handles now against 5 before gives "2
    // handles", and a count that fell shows as negative.
    const auto add = [&](long now, long before, const char* what) {
        if (now == before) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(now - before) + " " + what;
    };
    add(handles, start.handles, "handles");
    add(comObjects, start.comObjects, "COM objects");
    add(bstrs, start.bstrs, "BSTRs");
    add(taskMemory, start.taskMemory, "task-memory blocks");
    add(exported, start.exported, "exported objects");
    return text.empty() ? text : text + " (left at the end against the start)";
}

bool ExpectLiveObjectsBack(const LiveObjects& start, std::chrono::milliseconds patience)
{
    // A loaded server that nothing uses any more is unloaded first, with what
    // it kept for the process (its singletons and their threads).
    const auto back = [&] {
        // Runs on every poll, before the counting, because a library may become unused only while
        // this waits.
        CoFreeUnusedLibraries();
        return LiveObjects::Now() == start;
    };
    if (WaitUntil(back, patience)) return true;
    // A non-fatal failure: it is recorded and control goes on, so a destructor can make this call.
    ADD_FAILURE() << "the test did not give back what it took: " << LiveObjects::Now().DifferenceFrom(start);
    return false;
}

}  // namespace testsupport
