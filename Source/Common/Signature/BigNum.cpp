/*
 * Provides the fixed-width steps that the modular arithmetic is built from, working digit by digit
 * and passing a carry or borrow upwards.
 */
#include "Common/Signature/BigNum.h"

BigNum BigNum::fromWord(WORD value)
{
    BigNum result;
    result.digits_[0] = value;
    return result;
}

BigNum BigNum::fromBytes(const BYTE* bytes, size_t count)
{
    BigNum result;
    if (count > size_t(Bytes)) count = Bytes;
    // Even bytes fill the low half of a digit: 0x34, 0x12 become 0x1234.
    for (size_t i = 0; i < count; ++i) result.digits_[i / 2] |= WORD(bytes[i]) << (8 * (i % 2));
    return result;
}

void BigNum::toBytes(BYTE out[Bytes]) const
{
    for (int i = 0; i < Digits; ++i) {
        out[2 * i] = BYTE(digits_[i]);
        out[2 * i + 1] = BYTE(digits_[i] >> 8);
    }
}

int BigNum::compare(const BigNum& other) const
{
    for (int i = Digits - 1; i >= 0; --i) {
        if (digits_[i] != other.digits_[i]) return digits_[i] < other.digits_[i] ? -1 : 1;
    }
    return 0;
}

WORD BigNum::subtract(const BigNum& other)
{
    DWORD borrow = 0;
    for (int i = 0; i < Digits; ++i) {
        // A negative result wraps in 32 bits and sets bit 16: 0 - 1 gives 0xFFFFFFFF, so the digit
        // is 0xFFFF and the borrow 1.
        const DWORD difference = DWORD(digits_[i]) - other.digits_[i] - borrow;
        digits_[i] = WORD(difference);
        borrow = (difference >> 16) & 1;
    }
    return WORD(borrow);
}

WORD BigNum::shiftLeft()
{
    WORD carry = 0;
    for (int i = 0; i < Digits; ++i) {
        const WORD top = digits_[i] >> 15;
        digits_[i] = WORD(digits_[i] << 1) | carry;
        carry = top;
    }
    return carry;
}
