// ubrasign: makes key pairs and signs files for the file-signature check, so
// that an operator who runs their own update site can sign their own files.
//
//   ubrasign genkey --id IDENTIFIER --private FILE [--public FILE] [--text]
//   ubrasign public --private FILE [--out FILE] [--text]
//   ubrasign text --record FILE
//   ubrasign sign --private FILE [--out FILE] DATAFILE
//   ubrasign countersign --private FILE [--out FILE] DATAFILE
//   ubrasign filesign --private FILE DATAFILE
//   ubrasign verify [--public FILE] DATAFILE
//
// sign appends an entry to data that has none; countersign adds an entry to a
// signed file, over the signed part that the verifier will see. filesign
// leaves the file as it is and prints the signature text that an update
// index carries for it (its FileSign): the entry over the whole file without
// its markers, that is the key's identifier (22 characters) and the
// signature (36 characters). verify checks a signed file with the system's own
// verifier, the one the service runs, and prints its result code.
#include "SignerSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "Common/Signature/SignatureVerifier.h"
#include "Common/Signature/SignatureVerifierKeySetting.h"
#include "Common/Signature/SignatureVerifierSteps.h"
#include "Platform/Tools/CommandLine.h"

namespace {

constexpr int ExitRefused = 1;

const platform::CommandUsage kUsage(
    "ubrasign",
    "ubrasign genkey --id IDENTIFIER --private FILE [--public FILE] [--text]\n"
    "       ubrasign public --private FILE [--out FILE] [--text]\n"
    "       ubrasign text --record FILE\n"
    "       ubrasign sign|countersign --private FILE [--out FILE] DATAFILE\n"
    "       ubrasign filesign --private FILE DATAFILE\n"
    "       ubrasign verify [--public FILE] DATAFILE\n"
    "  IDENTIFIER names the key: 23 to 128 printable ASCII characters. A signature names\n"
    "  its key by the first 22 of them, so keys whose first 22 characters agree cannot be\n"
    "  told apart. The private key is written once, with mode 0600.\n"
    "  sign and countersign without --out sign DATAFILE in place: the signed file replaces it.\n"
    "  filesign prints the signature text an update index carries for DATAFILE.\n"
    "  verify checks DATAFILE with the service's own verifier against the public key FILE\n"
    "  (its record or text form), or without --public against the key the service uses in\n"
    "  this machine root (its SignatureKey setting, else the built-in key); it prints the\n"
    "  result code and exits 0 when the file verifies, 1 when it does not.\n");

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> files;
    bool text = false;

    const std::string& required(const std::string& name) const
    {
        const auto found = options.find(name);
        if (found == options.end()) throw UsageError("missing --" + name);
        return found->second;
    }
    std::string optional(const std::string& name) const
    {
        const auto found = options.find(name);
        return found == options.end() ? std::string() : found->second;
    }
};

Arguments Parse(int argc, char** argv, const std::vector<std::string>& known)
{
    Arguments arguments;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--text") {
            arguments.text = true;
        } else if (word.rfind("-", 0) == 0 && word.size() > 1) {
            const std::string name = word.rfind("--", 0) == 0 ? word.substr(2) : std::string();
            if (std::find(known.begin(), known.end(), name) == known.end())
                throw UsageError("unknown option " + word + " of " + argv[1]);
            if (i + 1 >= argc) throw UsageError(word + " needs a value");
            arguments.options[name] = argv[++i];
        } else {
            arguments.files.push_back(word);
        }
    }
    return arguments;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return data;
}

// Writes through a new file beside the target and renames it over, so that a
// failure never leaves the target half written.
void WriteAll(const std::string& path, const Bytes& data, mode_t mode)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot write beside " + path + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += size_t(wrote);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
}

mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void WritePublic(const SignerKey& key, const std::string& path, bool text)
{
    const Bytes record = key.publicRecord();
    Bytes out = record;
    if (text) {
        const std::string form = RecordToText(record) + "\n";
        out.assign(form.begin(), form.end());
    }
    if (path.empty()) {
        std::cout.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        std::cout.flush();
    } else {
        WriteAll(path, out, NewFileMode());
    }
}

int GenerateKey(const Arguments& arguments)
{
    const SignerKey key = SignerKey::generate(arguments.required("id"));
    key.save(arguments.required("private"));
    const std::string publicPath = arguments.optional("public");
    if (!publicPath.empty()) WritePublic(key, publicPath, arguments.text);
    return 0;
}

int ShowPublic(const Arguments& arguments)
{
    WritePublic(SignerKey::load(arguments.required("private")), arguments.optional("out"), arguments.text);
    return 0;
}

int RecordText(const Arguments& arguments)
{
    std::cout << RecordToText(ReadAll(arguments.required("record"))) << "\n";
    return 0;
}

int Sign(const Arguments& arguments, bool counter)
{
    if (arguments.files.size() != 1) throw UsageError("name one file to sign");
    const std::string& input = arguments.files[0];
    const SignerKey key = SignerKey::load(arguments.required("private"));
    Bytes data = ReadAll(input);

    size_t signedLength = data.size();
    if (!counter) {
        // The verifier would take such an end for part of the trailer, and
        // the new entry would then not cover what it was made over.
        if (data.empty()) throw std::runtime_error(input + " is empty: nothing to sign");
        if (data.size() >= EntrySize && LooksLikeEntry(data, data.size() - EntrySize)) {
            throw std::runtime_error(input + " already ends in a signature entry (use countersign)");
        }
    } else {
        // With the new entry the verifier takes at most 19 of the old ones.
        const size_t existing = TrailerEntries(data, MaxEntries - 1);
        if (existing == 0) throw std::runtime_error(input + " is not signed (use sign)");
        signedLength = data.size() - existing * EntrySize;
    }
    const Bytes entry = MakeEntry(key, data.data(), signedLength);
    data.insert(data.end(), entry.begin(), entry.end());

    const std::string output = arguments.optional("out");
    struct stat info {};
    const mode_t mode = ::stat(input.c_str(), &info) == 0 ? (info.st_mode & 07777) : NewFileMode();
    WriteAll(output.empty() ? input : output, data, output.empty() ? mode : NewFileMode());
    if (output.empty()) std::cerr << "ubrasign: " << input << " signed in place (--out FILE writes the signed file elsewhere)\n";
    return 0;
}

int FileSign(const Arguments& arguments)
{
    if (arguments.files.size() != 1) throw UsageError("name one file to sign");
    const std::string& input = arguments.files[0];
    const SignerKey key = SignerKey::load(arguments.required("private"));
    const Bytes data = ReadAll(input);
    // The service verifies the file followed by the entry and wants the entry
    // to cover the file whole: an end the verifier would take for entries
    // could never verify.
    if (data.empty()) throw std::runtime_error(input + " is empty: nothing to sign");
    if (data.size() >= EntrySize && LooksLikeEntry(data, data.size() - EntrySize)) {
        throw std::runtime_error(input + " ends like a signature entry and cannot carry an index signature");
    }
    const Bytes entry = MakeEntry(key, data.data(), data.size());
    std::cout << std::string(entry.begin() + 4, entry.end() - 2) << "\n";
    return 0;
}

// The result codes of the verifier, by name.
std::string ResultName(LONG result)
{
    switch (result) {
    case SIGN_OK: return "SIGN_OK";
    case SIGN_E_NOTVERIFIED: return "SIGN_E_NOTVERIFIED: an entry names the key but does not verify";
    case SIGN_E_BADKEY: return "SIGN_E_BADKEY: the key is malformed";
    case SIGN_E_NOMEMORY: return "SIGN_E_NOMEMORY";
    case SIGN_E_KEYVERSION: return "SIGN_E_KEYVERSION: the key's version is not known";
    case SIGN_E_BADARGS: return "SIGN_E_BADARGS: empty data or no key";
    case SIGN_E_NOENTRY: return "SIGN_E_NOENTRY: no signature entry for the key";
    default: return "an unknown result";
    }
}

int Verify(const Arguments& arguments)
{
    if (arguments.files.size() != 1) throw UsageError("name one file to verify");
    const Bytes data = ReadAll(arguments.files[0]);
    if (data.size() > 0x7FFFFFFF) throw std::runtime_error(arguments.files[0] + " is too large to verify");
    LONG signedLength = 0;
    LONG result = 0;
    const std::string publicPath = arguments.optional("public");
    if (publicPath.empty()) {
        result = SignatureVerifierKeySetting::read().verify(data.data(), LONG(data.size()), &signedLength);
    } else {
        // A text key is handed over zero-ended, as the setting holds it, and
        // without the line end an editor leaves; a raw record is taken whole,
        // since its last byte may be any.
        Bytes key = ReadAll(publicPath);
        if (key.size() >= 4 && SignCheckKeyHeader(key.data())) {
            while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
        }
        key.push_back(0);
        const void* keys[] = {key.data()};
        result = SignVerifyBuffer(data.data(), LONG(data.size()), &signedLength, FALSE, keys, 1, FALSE);
    }
    std::cout << result << " " << ResultName(result);
    if (result == SIGN_OK) std::cout << ": the first " << signedLength << " bytes are signed";
    std::cout << "\n";
    return result == SIGN_OK ? 0 : ExitRefused;
}

// The options each command takes ("--text" is a flag of its own).
const std::map<std::string, std::vector<std::string>> kOptions = {
    {"genkey", {"id", "private", "public"}}, {"public", {"private", "out"}},  {"text", {"record"}},
    {"sign", {"private", "out"}},            {"countersign", {"private", "out"}}, {"filesign", {"private"}},
    {"verify", {"public"}},
};

int Run(int argc, char** argv)
{
    if (argc < 2) throw UsageError("name a command: genkey, public, text, sign, countersign, filesign, verify");
    const std::string command = argv[1];
    for (int i = 1; i < argc; ++i) {
        if (platform::IsHelpArgument(argv[i])) return kUsage.Help();
    }
    const auto options = kOptions.find(command);
    if (options == kOptions.end()) throw UsageError("unknown command " + command);
    const Arguments arguments = Parse(argc, argv, options->second);
    if (command == "genkey") return GenerateKey(arguments);
    if (command == "public") return ShowPublic(arguments);
    if (command == "text") return RecordText(arguments);
    if (command == "sign") return Sign(arguments, false);
    if (command == "countersign") return Sign(arguments, true);
    if (command == "filesign") return FileSign(arguments);
    return Verify(arguments);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        return kUsage.Wrong(error.what());
    } catch (const std::exception& error) {
        return kUsage.Fail(error.what(), ExitRefused);
    }
}
