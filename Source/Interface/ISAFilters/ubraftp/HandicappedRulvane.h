// The rules object of a download when no real one can be had (the service
// not ready, the rules not installed): it lets every transfer pass unscanned.
// One static object whose reference count never frees it.
#pragma once

#include "Interfaces/Rules.h"

IRulvane* HandicappedRulvane();
