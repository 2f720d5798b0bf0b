#include "ClamScanOptions.h"

#include "Interfaces/ScanEngine.h"

namespace scanengine {

struct cl_scan_options ToClamOptions(ULONG flags)
{
    struct cl_scan_options options {};
    // Documents and web pages are ordinary objects: always parsed.
    options.parse = CL_SCAN_PARSE_OLE2 | CL_SCAN_PARSE_PDF | CL_SCAN_PARSE_HTML | CL_SCAN_PARSE_XMLDOCS |
                    CL_SCAN_PARSE_SWF | CL_SCAN_PARSE_HWP3 | CL_SCAN_PARSE_ONENOTE;
    if ((flags & VRX_O_M_ARCHIVED) == VRX_O_M_ARCHIVED) options.parse |= CL_SCAN_PARSE_ARCHIVE;
    if (flags & VRX_O_M_PACKED) options.parse |= CL_SCAN_PARSE_PE | CL_SCAN_PARSE_ELF;
    if (flags & (VRX_O_M_MAILBASES | VRX_O_M_MAILPLAIN)) options.parse |= CL_SCAN_PARSE_MAIL;
    if (flags & VRX_O_M_WARNINGS) {
        options.general |= CL_SCAN_GENERAL_HEURISTICS;
        options.heuristic |= CL_SCAN_HEURISTIC_BROKEN | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE |
                             CL_SCAN_HEURISTIC_PHISHING_CLOAK | CL_SCAN_HEURISTIC_MACROS;
    }
    // Redundant scanning: every signature is tried, not only up to the first match.
    if (flags & VRX_O_M_REDUNDANT) options.general |= CL_SCAN_GENERAL_ALLMATCHES;
    return options;
}

}  // namespace scanengine
