// Arithmetic modulo an odd 512-bit modulus whose top bit is set, in Montgomery
// form with R = 2^512: multiplication without division, as the public-key
// check needs it.
#pragma once

#include "Common/Signature/BigNum.h"

class BigNumMontgomery {
public:
    explicit BigNumMontgomery(const BigNum& modulus);

    // value mod p for any 512-bit value (below 2p, since the top bit of p is set).
    BigNum reduce(const BigNum& value) const;
    BigNum toMontgomery(const BigNum& value) const;
    BigNum fromMontgomery(const BigNum& value) const;
    // a * b / R mod p, for a and b below p.
    BigNum multiply(const BigNum& a, const BigNum& b) const;

    // base1^exponent1 * base2^exponent2 mod p, with product = base1 * base2 mod p,
    // by one pass of squarings over both exponents (little-endian bytes).
    BigNum simultaneousPower(const BigNum& base1, const BigNum& base2, const BigNum& product,
                             const BYTE* exponent1, size_t length1,
                             const BYTE* exponent2, size_t length2) const;

private:
    BigNum modulus_;
    WORD inverse_ = 0;   // -p^-1 mod 2^16
    BigNum one_;         // R mod p: 1 in Montgomery form
    BigNum rSquared_;    // R^2 mod p: converts into Montgomery form
};
