// Signature databases that the tests write for the real engine, and the
// files they detect. The EICAR test string is put together here from pieces,
// so that no file of the repository is itself a test virus.
#pragma once

#include <cstdio>
#include <string>

#include "TestRoot.h"

namespace enginetest {

inline std::string EicarText()
{
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$H+H*";
}

inline std::string OwnPattern() { return "ubra-own-test-pattern-0042"; }

inline std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out;
}

// Two databases, one signature each, named as the engine's database files.
inline void WriteDatabases(const std::string& folder)
{
    testsupport::WriteFile(folder + "/eicar.ndb.avc", "Test.EICAR:0:*:" + Hex("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") + "\n");
    testsupport::WriteFile(folder + "/own.ndb.avc", "Test.OwnPattern:0:*:" + Hex(OwnPattern()) + "\n");
}

// A zip archive holding `name` with `content` (made with zip(1)). Give
// content that compresses, so that its bytes do not stand in the archive as
// they are.
inline bool MakeZip(const std::string& folder, const std::string& name, const std::string& content,
                    const std::string& zipPath)
{
    testsupport::WriteFile(folder + "/" + name, content);
    const int rc = testsupport::RunCommand("cd '" + folder + "' && zip -q -X '" + zipPath + "' '" + name + "' && rm '" +
                                           name + "'");
    return rc == 0;
}

}  // namespace enginetest
