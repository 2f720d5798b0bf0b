// A machine root with two key pairs made by the real signer program, and
// helpers that sign and verify through it.
#pragma once

#include "Common/Signature/SignatureVerifier.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace signtest {

constexpr size_t EntrySize = 64;

// Runs ubrasign with the given arguments; answers its exit code.
int RunSigner(const std::string& arguments, std::string* output = nullptr);

// A key pair in the test's root: its private file and raw public record.
struct KeyPair {
    std::string privatePath;
    std::string record;
};

// Verifies a copy of exactly `data.size()` bytes, so that a read past either
// end of the data shows under the address sanitizer.
LONG Verify(const std::string& data, std::vector<const void*> keys, bool useBuiltin = false,
            bool requireAll = false, LONG* signedLength = nullptr);

// Pseudo-random bytes that never end like an entry.
std::string SomeData(size_t length, unsigned seed = 1);

class SignatureTest : public testsupport::PlatformTest {
protected:
    void SetUp() override;

    KeyPair makeKey(const std::string& identifier);
    // `data` signed by `key` (sign, or countersign to add to a trailer).
    std::string sign(const std::string& data, const KeyPair& key, bool counter = false);
    // The last entry of signed data.
    static std::string lastEntry(const std::string& signedData);
    std::string textForm(const KeyPair& key);
    std::string file(const std::string& name) { return root_ / name; }

    KeyPair keyA_;
    KeyPair keyB_;
    int files_ = 0;
};

}  // namespace signtest
