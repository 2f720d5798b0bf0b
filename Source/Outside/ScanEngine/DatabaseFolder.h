// The engine's databases folder. A database file is named NAME.KIND.avc:
// ".avc" makes it a database file for the updater, which copies, backs up and
// removes database files by that extension, and KIND is the signature format
// of the library (ndb, hdb, hsb, ldb, cdb, mdb, msb, ndu, ldu, idb, fp, sfp,
// ign, ign2, ftm, pdb, gdb, wdb, cfg, cvd, cld, cud, yar, yara, crb, info, ...).
// The library's own files placed there as they are named (main.cvd,
// daily.cld, local.ndb: NAME.KIND with a KIND of that list) are databases too;
// the updater leaves them alone. Other files are not the engine's.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Types.h"

namespace scanengine {

struct DatabaseFileT {
    std::string path;       // in the databases folder
    std::string stageName;  // NAME.KIND, the name the library reads it under
    long long modified = 0; // seconds since 1970, UTC
};

class CDatabaseFolder {
public:
    // S_OK with the files found; VRX_E_BASES_FOLDER when the folder cannot be
    // read; VRX_E_BASES_EMPTY when it holds no database file; VRX_E_BASES_DAMAGED
    // for an .avc file of an unknown kind. A file of the library's own name
    // that an .avc file also stages under (main.cvd beside main.cvd.avc) is
    // left out: the updater keeps the .avc one current.
    static HRESULT List(const std::string& folder, std::vector<DatabaseFileT>& files);
    // Copies the files into a new private folder under `tempFolder` under their
    // stage names; the folder's path, or empty on failure.
    static std::string Stage(const std::vector<DatabaseFileT>& files, const std::string& tempFolder);
    static void RemoveStage(const std::string& stage);

    static constexpr const char* kExtension = ".avc";
};

}  // namespace scanengine
