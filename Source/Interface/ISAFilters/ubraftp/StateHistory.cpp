/*
 * Appends state changes, storing empty text for null arguments.
 */
#include "StateHistory.h"

void StateHistory::add(LPCWSTR stateName, const char* sourceFile, LONG line)
{
    records_.push_back(Record{stateName ? stateName : u"", GetTickCount(), sourceFile ? sourceFile : "", line});
}
