/*
 * Makes, stores and reloads private exponents, and turns a key into the public record a verifier
 * reads. A key comes from generate or load; both fix the identifier and x and then call
 * derivePublic, so y always follows from x and is never read from disk. Numbers leave as
 * fixed-width little-endian bytes, and EncodeText turns such bytes into printable characters. The
 * group constants are built once, on first use, and shared read-only. Failures are thrown as
 * std::runtime_error.
 */
#include "SignerKey.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The position of a character is its 6-bit value: '.' is 0, '/' is 1, '0' is 2, 'A' is 12 and 'z'
// is 63.
const char Alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char PrivateHeader[] = "ubrasign private key 1";

void PutLittleEndian(Bytes& out, uint64_t value, int length)
{
    for (int i = 0; i < length; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

const SignerGroup& SignerGroup::instance()
{
    static const SignerGroup group;
    return group;
}

Bytes ExportLittleEndian(mpz_srcptr value, size_t length)
{
    Bytes out(length, 0);
    size_t written = 0;
    // This test must come before the export, because mpz_export writes as many bytes as the value
    // needs and knows nothing of the size of out. A shorter value leaves zeros at the high end:
    // 258 in 4 bytes gives 02 01 00 00.
    if (mpz_sizeinbase(value, 256) > length) throw std::runtime_error("number too large for its field");
    mpz_export(out.data(), &written, -1, 1, -1, 0, value);
    return out;
}

void ImportLittleEndian(mpz_ptr value, const uint8_t* bytes, size_t length)
{
    mpz_import(value, length, -1, 1, -1, 0, bytes);
}

void RandomBelow(mpz_ptr result, mpz_srcptr bound)
{
    // 320 random bits reduced modulo bound - 1: the bias is below 2^-170.
    uint8_t random[40];
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    while (filled < sizeof random) {
        const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("no random source: ") + std::strerror(errno));
        }
        filled += size_t(got);
    }
    Number raw, range;
    mpz_import(raw.get(), sizeof random, 1, 1, 0, 0, random);
    std::memset(random, 0, sizeof random);
    // Reducing modulo bound - 1 and adding 1 leaves out zero: with bound 7, a raw value of 20
    // becomes 20 mod 6 = 2, then 3. The bound must be at least 2, or the modulus would be zero.
    mpz_sub_ui(range.get(), bound, 1);
    mpz_mod(result, raw.get(), range.get());
    mpz_add_ui(result, result, 1);
}

void SignerKey::checkIdentifier(const std::string& identifier)
{
    if (identifier.size() < MinIdLength || identifier.size() > MaxIdLength) {
        throw std::runtime_error("the identifier must have 23 to 128 characters");
    }
    // Where char is signed, bytes above 0x7F are negative and fail the lower test. Refusing
    // control characters also keeps the identifier on one line of the private key file.
    for (const char c : identifier) {
        if (c < 0x20 || c > 0x7E) throw std::runtime_error("the identifier must be printable ASCII");
    }
}

SignerKey SignerKey::generate(const std::string& identifier)
{
    checkIdentifier(identifier);
    SignerKey key;
    key.identifier_ = identifier;
    RandomBelow(key.x_.get(), SignerGroup::instance().q.get());
    key.derivePublic();
    return key;
}

void SignerKey::derivePublic()
{
    const SignerGroup& group = SignerGroup::instance();
    mpz_powm(y_.get(), group.g.get(), x_.get(), group.p.get());
}

Bytes SignerKey::publicRecord() const
{
    const SignerGroup& group = SignerGroup::instance();
    Number gy;
    mpz_mul(gy.get(), group.g.get(), y_.get());
    mpz_mod(gy.get(), gy.get(), group.p.get());

    Bytes body;  // everything after the checksum
    // The size counts the whole record, checksum included: 4 + 2 + 4 + 2 bytes of fixed fields,
    // the identifier and three 64-byte numbers. An identifier of 23 characters gives 227, and the
    // longest, 128, gives 332, which fits the two bytes.
    const size_t size = 12 + identifier_.size() + 3 * 64;
    PutLittleEndian(body, size, 2);
    PutLittleEndian(body, 1, 4);
    PutLittleEndian(body, identifier_.size(), 2);
    body.insert(body.end(), identifier_.begin(), identifier_.end());
    Append(body, ExportLittleEndian(group.g.get(), 64));
    Append(body, ExportLittleEndian(y_.get(), 64));
    Append(body, ExportLittleEndian(gy.get(), 64));

    uint32_t sum = 0;
    for (const uint8_t byte : body) sum += byte;
    Bytes record;
    PutLittleEndian(record, sum, 4);
    Append(record, body);
    return record;
}

void SignerKey::save(const std::string& path) const
{
    // O_EXCL makes the open fail if the path exists, so an older key is never overwritten. The
    // umask can take bits from the mode given here, so fchmod then sets it exactly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    ::fchmod(fd, 0600);
    // mpz_get_str needs room for a sign and a terminator beyond the digits; the resize below cuts
    // the string back to the digits.
    std::string hex(mpz_sizeinbase(x_.get(), 16) + 2, '\0');
    mpz_get_str(hex.data(), 16, x_.get());
    hex.resize(std::strlen(hex.c_str()));
    std::string content = std::string(PrivateHeader) + "\nid " + identifier_ + "\nx " + hex + "\n";
    std::fill(hex.begin(), hex.end(), '\0');
    // A short write counts as failure. The descriptor is closed either way, and a failed file is
    // removed so that no partial key stays behind.
    const bool written = ::write(fd, content.data(), content.size()) == ssize_t(content.size());
    std::fill(content.begin(), content.end(), '\0');
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

SignerKey SignerKey::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::string header, idLine, xLine;
    std::getline(in, header);
    std::getline(in, idLine);
    std::getline(in, xLine);
    // A missing line leaves its string empty and fails here too. rfind with position 0 tests for a
    // prefix.
    if (header != PrivateHeader || idLine.rfind("id ", 0) != 0 || xLine.rfind("x ", 0) != 0) {
        throw std::runtime_error(path + " is not a private key of this signer");
    }
    SignerKey key;
    key.identifier_ = idLine.substr(3);
    checkIdentifier(key.identifier_);
    const SignerGroup& group = SignerGroup::instance();
    // The file may have been edited, so x must parse as hex and lie in [1, q-1], the range that
    // generate draws from.
    if (mpz_set_str(key.x_.get(), xLine.substr(2).c_str(), 16) != 0 || mpz_sgn(key.x_.get()) <= 0 ||
        mpz_cmp(key.x_.get(), group.q.get()) >= 0) {
        throw std::runtime_error(path + " holds no valid private exponent");
    }
    key.derivePublic();
    return key;
}

std::string EncodeText(const Bytes& bytes)
{
    std::string text;
    uint32_t bits = 0;
    int collected = 0;
    for (const uint8_t byte : bytes) {
        // Each byte goes in above the bits still waiting, at most 4 of them. The single byte 0xFF
        // gives 63, 'z', and leaves the two bits 3, which come out after the loop as '1'. Three
        // bytes fill four characters with nothing left over.
        bits |= uint32_t(byte) << collected;
        collected += 8;
        while (collected >= 6) {
            text.push_back(Alphabet[bits & 63]);
            bits >>= 6;
            collected -= 6;
        }
    }
    if (collected > 0) text.push_back(Alphabet[bits & 63]);
    return text;
}

std::string RecordToText(const Bytes& record) { return "0001" + EncodeText(record); }
