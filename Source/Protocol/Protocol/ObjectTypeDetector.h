// Names the type of an object from its first bytes. Stateless.
#pragma once

#include "Interfaces/Common.h"
#include "Platform/Windows.h"

class ObjectTypeDetector {
public:
    // The first signature, in table order, that starts the data; otypeNone
    // when none does, when the data is shorter than a signature, or when
    // there is no data. Never otypeUnknown.
    ObjectTypeT type(const BYTE* data, ULONG length) const;
};
