// The layer's own system message table: texts for the Win32 errors and the
// COM codes that the system reports, in this machine's language, each ending
// in CR LF as the system's texts do.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Modules/MessageTable.h"

namespace platform {

class SystemMessages {
public:
    // A Win32 error number, or an HRESULT. An HRESULT of the Win32 facility
    // that has no text of its own gets the text of its Win32 error.
    static DWORD Find(DWORD messageId, const LanguageOrder& order, std::u16string* text);
};

}  // namespace platform
