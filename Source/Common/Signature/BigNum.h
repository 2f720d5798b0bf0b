// An unsigned 512-bit number as 32 digits of 16 bits, least significant digit
// first; its byte form is 64 bytes, least significant byte first.
#pragma once

#include "Platform/Base/Types.h"

#include <cstddef>

class BigNum {
public:
    static constexpr int Digits = 32;
    static constexpr int Bytes = 64;

    BigNum() = default;
    static BigNum fromWord(WORD value);
    // Up to 64 bytes, least significant first; missing high bytes are zero.
    static BigNum fromBytes(const BYTE* bytes, size_t count);
    void toBytes(BYTE out[Bytes]) const;

    WORD digit(int index) const { return digits_[index]; }
    void setDigit(int index, WORD value) { digits_[index] = value; }
    int compare(const BigNum& other) const;
    // this -= other modulo 2^512; answers the borrow out of the top digit.
    WORD subtract(const BigNum& other);
    // this <<= 1; answers the bit shifted out of the top digit.
    WORD shiftLeft();

private:
    WORD digits_[Digits] = {};
};
