// The two files that describe an update: the update index (root
// UpdateFiles, one FileDescription per file; the same format serves for the
// file list that the index's first entry names) and the local settings file
// "updcfg.xml" (where the index lies on the server, and the update sites).
// Both are read with libxml2 from memory, without network access, without
// loading a DTD and without substituting entities.
#pragma once

#include <string>
#include <vector>

#include "Platform/Windows.h"

struct UpdateFileEntry {
    std::u16string componentId;
    std::u16string updateType;
    std::u16string fileName;         // the file's name on the server and locally
    std::u16string relativeSrvPath;  // its server folder, relative to the source
    std::u16string loadingOrder;
    std::u16string localPath;
    std::u16string updateSeqNmb;
    std::u16string fileSign;         // the signature text the file must match
    std::u16string fileSize;
    std::u16string fileDate;         // of the first entry: the update's date
};

struct UpdateSite {
    std::u16string url;
    LONG weight = 0;
    std::u16string region;
};

class UpdateDescription {
public:
    // Files larger than this are not update descriptions.
    static constexpr DWORD kMaxFileBytes = 16u << 20;

    // S_OK with every entry; E_FAIL when the file cannot be read or lacks
    // "</UpdateFiles>"; S_FALSE with an empty list for a text that does not
    // parse, and S_FALSE with the entries before it for an entry without
    // FileDate; UPD_E_XML when the parser cannot be set up.
    static HRESULT ReadIndex(const std::u16string& path, std::vector<UpdateFileEntry>& list);
    // S_OK; S_FALSE with everything empty when there is no
    // UpdateFileDescription; UPD_E_XML for a file that cannot be read, lacks
    // "</UpdaterSettingsSection>" or does not parse.
    static HRESULT ReadSettings(const std::u16string& path, std::vector<UpdateSite>& sites,
                                std::u16string& indexFileName, std::u16string& indexServerPath);
};
