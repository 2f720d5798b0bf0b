#include "Common/Signature/BigNumMontgomery.h"

namespace {

bool ExponentBit(const BYTE* exponent, size_t length, size_t bit)
{
    return bit / 8 < length && ((exponent[bit / 8] >> (bit % 8)) & 1) != 0;
}

}  // namespace

BigNumMontgomery::BigNumMontgomery(const BigNum& modulus) : modulus_(modulus)
{
    // Newton's iteration doubles the correct low bits of p^-1 each round.
    WORD inverse = 1;
    for (int round = 0; round < 4; ++round) inverse = WORD(inverse * WORD(2 - WORD(modulus.digit(0) * inverse)));
    inverse_ = WORD(0 - inverse);

    // R mod p = 2^512 - p, the two's complement of p.
    one_ = BigNum();
    one_.subtract(modulus_);
    // R^2 mod p: double R mod p another 512 times.
    rSquared_ = one_;
    for (int i = 0; i < BigNum::Digits * 16; ++i) {
        const WORD carry = rSquared_.shiftLeft();
        if (carry != 0 || rSquared_.compare(modulus_) >= 0) rSquared_.subtract(modulus_);
    }
}

BigNum BigNumMontgomery::reduce(const BigNum& value) const
{
    BigNum result = value;
    if (result.compare(modulus_) >= 0) result.subtract(modulus_);
    return result;
}

BigNum BigNumMontgomery::multiply(const BigNum& a, const BigNum& b) const
{
    // Coarsely integrated operand scanning: t stays below 2p throughout, and
    // every partial product fits 32 bits (0xFFFF + 0xFFFF * 0xFFFF + 0xFFFF).
    constexpr int n = BigNum::Digits;
    DWORD t[n + 2] = {};
    for (int i = 0; i < n; ++i) {
        DWORD carry = 0;
        for (int j = 0; j < n; ++j) {
            const DWORD sum = t[j] + DWORD(a.digit(j)) * b.digit(i) + carry;
            t[j] = sum & 0xFFFF;
            carry = sum >> 16;
        }
        DWORD sum = t[n] + carry;
        t[n] = sum & 0xFFFF;
        t[n + 1] = sum >> 16;

        const DWORD m = WORD(t[0] * inverse_);
        sum = t[0] + m * modulus_.digit(0);
        carry = sum >> 16;
        for (int j = 1; j < n; ++j) {
            sum = t[j] + m * modulus_.digit(j) + carry;
            t[j - 1] = sum & 0xFFFF;
            carry = sum >> 16;
        }
        sum = t[n] + carry;
        t[n - 1] = sum & 0xFFFF;
        t[n] = t[n + 1] + (sum >> 16);
    }
    BigNum result;
    for (int j = 0; j < n; ++j) result.setDigit(j, WORD(t[j]));
    if (t[n] != 0 || result.compare(modulus_) >= 0) result.subtract(modulus_);
    return result;
}

BigNum BigNumMontgomery::toMontgomery(const BigNum& value) const { return multiply(reduce(value), rSquared_); }

BigNum BigNumMontgomery::fromMontgomery(const BigNum& value) const { return multiply(value, BigNum::fromWord(1)); }

BigNum BigNumMontgomery::simultaneousPower(const BigNum& base1, const BigNum& base2, const BigNum& product,
                                           const BYTE* exponent1, size_t length1,
                                           const BYTE* exponent2, size_t length2) const
{
    // Index by (bit of exponent2, bit of exponent1): nothing, base1, base2, both.
    const BigNum table[4] = {one_, toMontgomery(base1), toMontgomery(base2), toMontgomery(product)};
    const size_t bits = 8 * (length1 > length2 ? length1 : length2);
    BigNum accumulator = one_;
    for (size_t bit = bits; bit-- > 0;) {
        accumulator = multiply(accumulator, accumulator);
        const int select = (ExponentBit(exponent1, length1, bit) ? 1 : 0) | (ExponentBit(exponent2, length2, bit) ? 2 : 0);
        if (select != 0) accumulator = multiply(accumulator, table[select]);
    }
    return fromMontgomery(accumulator);
}
