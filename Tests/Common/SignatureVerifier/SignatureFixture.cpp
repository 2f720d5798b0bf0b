/*
 * Drives the signer program to make keys, signatures and text forms, and hands the results to
 * SignVerifyBuffer. Data travels through files in the test's root: a helper writes its input, runs
 * the signer on that path and reads the result back. The files_ counter is shared by these helpers
 * and gives every file a new name, so no step overwrites an earlier one. SetUp makes the two keys
 * before each test body runs.
 */
#include "SignatureFixture.h"

#include <memory>
#include <random>

namespace signtest {

int RunSigner(const std::string& arguments, std::string* output)
{
    return testsupport::RunCommand(testsupport::ProgramPath("ubrasign") + " " + arguments, output, true);
}

LONG Verify(const std::string& data, std::vector<const void*> keys, bool useBuiltin, bool requireAll,
            LONG* signedLength)
{
    // Empty data still gets a one-byte block, while the length passed on stays 0.
    std::unique_ptr<BYTE[]> exact(new BYTE[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), exact.get());
    return SignVerifyBuffer(exact.get(), LONG(data.size()), signedLength, useBuiltin ? TRUE : FALSE,
                            keys.empty() ? nullptr : keys.data(), LONG(keys.size()), requireAll ? TRUE : FALSE);
}

std::string SomeData(size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(length, '\0');
    for (char& byte : data) byte = char(random());
    // The signer and verifier look at the last byte for an end marker, so a fixed ending keeps
    // random data from resembling a trailer.
    if (length > 0) data.back() = 'x';  // never the end marker 0xAD
    return data;
}

void SignatureTest::SetUp()
{
    keyA_ = makeKey("operator-key-alpha-0001");
    keyB_ = makeKey("operator-key-bravo-0002-with-a-longer-identifier");
}

KeyPair SignatureTest::makeKey(const std::string& identifier)
{
    KeyPair key;
    const std::string name = "key" + std::to_string(++files_);
    key.privatePath = file(name + ".private");
    const std::string publicPath = file(name + ".public");
    std::string output;
    // The identifier is quoted for the shell and must not contain a single quote itself.
    EXPECT_EQ(RunSigner("genkey --id '" + identifier + "' --private " + key.privatePath + " --public " + publicPath,
                        &output),
              0)
        << output;
    key.record = testsupport::ReadFile(publicPath);
    return key;
}

std::string SignatureTest::sign(const std::string& data, const KeyPair& key, bool counter)
{
    const std::string path = file("data" + std::to_string(++files_));
    testsupport::WriteFile(path, data);
    std::string output;
    EXPECT_EQ(RunSigner(std::string(counter ? "countersign" : "sign") + " --private " + key.privatePath + " " + path,
                        &output),
              0)
        << output;
    // The signer changes the file in place, so the same path now holds the data with its trailer.
    return testsupport::ReadFile(path);
}

std::string SignatureTest::lastEntry(const std::string& signedData)
{
    return signedData.substr(signedData.size() - EntrySize);
}

std::string SignatureTest::textForm(const KeyPair& key)
{
    const std::string path = file("record" + std::to_string(++files_));
    testsupport::WriteFile(path, key.record);
    std::string output;
    EXPECT_EQ(RunSigner("text --record " + path, &output), 0) << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

}  // namespace signtest
