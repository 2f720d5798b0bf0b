/*
 * Provides the certificate and key files for the web console's TLS. LoadOrMakeTlsIdentity takes
 * both paths from the registry; when neither is set, it makes a P-256 key and a self-signed
 * certificate, writes them as PEM files and stores their paths for the next start. In both cases
 * the fingerprint is then computed from the certificate file, so a file that cannot be parsed
 * fails the load.
 */
#include "Platform/ConsoleWeb/TlsIdentity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Platform/Base/Machine.h"
#include "Platform/Base/Strings.h"
#include "Platform/Registry/Registry.h"

namespace platform::consoleweb {
namespace {

// Turns an OpenSSL free function into a stateless deleter, so each early return below releases
// what was made so far.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// unique_ptr skips its deleter for null, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

constexpr long kValidDays = 825;

// Always false, so that callers can report and return in one statement. A null `error` drops the
// reason.
bool Fail(std::string* error, std::string reason)
{
    if (error) *error = std::move(reason);
    return false;
}

// Empty when the key or value is missing, is not a REG_SZ or exceeds 1023 characters; the caller
// takes each of these as not set.
std::string ReadSetting(const char16_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWebSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR text[1024] = {};
    DWORD type = 0;
    DWORD bytes = sizeof text - sizeof(WCHAR);
    const LONG read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) return {};
    return Narrow(text);
}

bool WriteSetting(const char16_t* name, const std::string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kWebSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::u16string text = Widen(value);
    const LONG written = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return written == ERROR_SUCCESS;
}

// A file only its owner may read, made anew.
File CreatePrivate(const std::string& path)
{
    ::unlink(path.c_str());
    // The mode applies only to a file that open creates. O_EXCL makes the call fail if something
    // has reappeared at the path, instead of writing into a file with other permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, "w");
    // A successful fdopen takes over the descriptor; after a failure it must be closed here.
    if (!file) ::close(fd);
    return File(file);
}

// Builds an extension from OpenSSL's configuration syntax. The certificate is passed as issuer and
// subject alike because it signs itself. X509_add_ext stores a duplicate, so the local one is
// still freed here.
bool AddExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

std::string AltNames(const std::vector<std::string>& hostNames)
{
    std::string names;
    for (const std::string& name : hostNames) {
        if (name.empty()) continue;
        // Digits and dots alone mean IPv4 and a colon means IPv6; the kind matters because clients
        // match addresses against IP entries, not DNS ones.
        const bool address = name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != std::string::npos;
        if (!names.empty()) names += ",";
        names += (address ? "IP:" : "DNS:") + name;
    }
    return names;
}

// Null on failure. The fields and extensions are filled in first and the signature comes last,
// because it covers them all.
Certificate MakeCertificate(EVP_PKEY* key, const std::vector<std::string>& hostNames)
{
    Certificate certificate(X509_new());
    if (!certificate) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    // BN_free accepts null, so the number is freed before the result is tested.
    BN_free(number);
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    if (!serialSet || X509_set_version(certificate.get(), 2) != 1) return nullptr;
    // Starting an hour back keeps the certificate valid for a client whose clock runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidDays * 24 * 3600);
    // This pointer belongs to the certificate: adding an entry changes the subject in place, and
    // it must not be freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string common = "platform console " + Narrow(ComputerName());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    const std::string alternatives = AltNames(hostNames);
    if (!AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        (!alternatives.empty() && !AddExtension(certificate.get(), NID_subject_alt_name, alternatives)))
        return nullptr;
    // X509_sign returns the signature's size, so failure is zero and success is not 1.
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) return nullptr;
    return certificate;
}

// The paths are filled in before the work starts, so after a failure `identity` may name files
// that were not written; `madeNow` is set only once everything has succeeded.
bool MakeIdentity(const std::vector<std::string>& hostNames, TlsIdentity* identity, std::string* error)
{
    const std::string folder = MachinePath("console-web", true);
    identity->certificateFile = folder + "/certificate.pem";
    identity->keyFile = folder + "/key.pem";
    Key key(EVP_EC_gen("P-256"));
    if (!key) return Fail(error, "cannot make a key");
    Certificate certificate = MakeCertificate(key.get(), hostNames);
    if (!certificate) return Fail(error, "cannot make a certificate");
    {
        File keyFile = CreatePrivate(identity->keyFile);
        // No cipher or passphrase is given, so the key is stored in plain PEM and the file's
        // owner-only mode is what restricts it.
        if (!keyFile || PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return Fail(error, "cannot write " + identity->keyFile);
        File certificateFile = CreatePrivate(identity->certificateFile);
        if (!certificateFile || PEM_write_X509(certificateFile.get(), certificate.get()) != 1)
            return Fail(error, "cannot write " + identity->certificateFile);
    }
    // Both files were closed, and so flushed, at the end of the block above, before the settings
    // name them.
    if (!WriteSetting(u"Certificate", identity->certificateFile) || !WriteSetting(u"Key", identity->keyFile))
        return Fail(error, "cannot store the certificate's settings");
    identity->madeNow = true;
    return true;
}

}  // namespace

// SHA-256 over the certificate's DER encoding, not the PEM text: 32 bytes as upper-case hex with
// colons, 95 characters. Empty when the file cannot be opened or parsed.
std::string CertificateFingerprint(const std::string& certificateFile)
{
    File file(std::fopen(certificateFile.c_str(), "r"));
    if (!file) return {};
    Certificate certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!certificate) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1) return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[4];
        // Every byte but the first brings its own colon, so none is left at either end.
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
        text += hex;
    }
    return text;
}

bool LoadOrMakeTlsIdentity(const std::vector<std::string>& hostNames, TlsIdentity* identity, std::string* error)
{
    *identity = TlsIdentity{};
    identity->certificateFile = ReadSetting(u"Certificate");
    identity->keyFile = ReadSetting(u"Key");
    // Half a pair is refused, not replaced, so a path that someone has configured is not
    // overwritten by a new identity.
    if (identity->certificateFile.empty() != identity->keyFile.empty())
        return Fail(error, "the settings name a certificate or a key without the other");
    // Both paths are empty or both are set by now, so testing one is enough.
    if (identity->certificateFile.empty() && !MakeIdentity(hostNames, identity, error)) return false;
    identity->fingerprint = CertificateFingerprint(identity->certificateFile);
    if (identity->fingerprint.empty()) return Fail(error, "cannot read the certificate " + identity->certificateFile);
    return true;
}

}  // namespace platform::consoleweb
