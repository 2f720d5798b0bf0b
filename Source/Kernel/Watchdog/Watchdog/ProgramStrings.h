// The program's string table. The platform keeps no string resources in a
// program's file, so the program carries its table in code, under the same ids.
#pragma once

#include "Platform/Windows.h"

// The status texts of the scheduled-task manager.
constexpr UINT IDS_READY = 102;
constexpr UINT IDS_UPDATING = 103;

// Copies string `id` into `buffer` (at most size - 1 characters and a zero);
// answers its length, 0 for an unknown id.
int LoadResourceString(UINT id, LPWSTR buffer, int size);
