// The clipboard formats of the snap-in's data objects: the console's four
// standard ones and the snap-in's internal one (named by the ComponentData
// CLSID), registered when the module loads.
#pragma once

#include "Platform/Windows.h"

namespace ubraconsole {

struct ClipboardFormats {
    CLIPFORMAT displayName;
    CLIPFORMAT nodeType;
    CLIPFORMAT nodeTypeText;
    CLIPFORMAT snapinClassId;
    CLIPFORMAT internal;
};

const ClipboardFormats& Formats();

}  // namespace ubraconsole
