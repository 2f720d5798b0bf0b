// A signing key pair of the file-signature scheme, with its arithmetic done by
// GMP, apart from the verifier's own, so that the two cannot share a mistake.
//
// Group: p is a 512-bit prime, q a 144-bit prime dividing p - 1, g of order q.
// Private part x in [1, q-1]; public parts g, y = g^x and g*y (all mod p).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// An mpz_t that frees itself.
class Number {
public:
    Number() { mpz_init(value_); }
    explicit Number(const char* hex) { mpz_init_set_str(value_, hex, 16); }
    ~Number() { mpz_clear(value_); }
    Number(Number&& other) noexcept
    {
        mpz_init(value_);
        mpz_swap(value_, other.value_);
    }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    mpz_ptr get() { return value_; }
    mpz_srcptr get() const { return value_; }

private:
    mpz_t value_;
};

// The group's numbers, as written in the project's record of the scheme.
struct SignerGroup {
    Number p{"FA3035C5C7DD7D0D717FD944D900A735D4CABB1A674CB7601E10AE87B9F5FF8C"
             "51E1E622BB3FD83AF3D9B7BAC1B20F68CC81488DF8DB8767D75635DF40FE2987"};
    Number q{"F3FC15ED738EE54D46A0D45B305B0A511187"};
    Number g{"441C3E2D8CEC3D977E943D04CD6D147BF9C5570DF119E51E126832DFFA2F7C75"
             "71EDC1D9795BB1B0EFD44E31736C9E018EAAFF26AF2F8E93EE490C4F51F49DBB"};
    static const SignerGroup& instance();
};

// A number as `length` bytes, least significant first.
Bytes ExportLittleEndian(mpz_srcptr value, size_t length);
void ImportLittleEndian(mpz_ptr value, const uint8_t* bytes, size_t length);
// A uniform number in [1, bound - 1] from the system's random source.
void RandomBelow(mpz_ptr result, mpz_srcptr bound);

class SignerKey {
public:
    static constexpr size_t MinIdLength = 23;
    static constexpr size_t MaxIdLength = 128;

    // A fresh key pair; throws std::runtime_error for an unusable identifier.
    static SignerKey generate(const std::string& identifier);
    // Reads the private key file that save() wrote.
    static SignerKey load(const std::string& path);
    // Writes the private key to a new file of mode 0600; refuses an existing one.
    void save(const std::string& path) const;

    const std::string& identifier() const { return identifier_; }
    mpz_srcptr x() const { return x_.get(); }
    mpz_srcptr y() const { return y_.get(); }
    // The public key record: checksum, size, version 1, identifier, g, y, g*y.
    Bytes publicRecord() const;

private:
    SignerKey() = default;
    void derivePublic();
    static void checkIdentifier(const std::string& identifier);

    std::string identifier_;
    Number x_;
    Number y_;
};

// The text form of a key record: "0001" and the record in the alphabet.
std::string RecordToText(const Bytes& record);
// The signature alphabet, least significant 6 bits first.
std::string EncodeText(const Bytes& bytes);
